// Test tool: answers the text functions for the cross-check script and the black-box tests,
// one record a line, so that tests compare against the built code rather than copies of it.
//
//   text_probe lower    each line: hex UTF-8 text; answer: hex of to_lower
//   text_probe decode   each line: hex bytes; answer: 1 or 0 for is_valid_utf8, a space, and hex
//                       of decode_lossy
//   text_probe classes  no input; answer: one line with a digit for each code point from 0 to
//                       U+10FFFF: 1 if printable, plus 2 if a combining mark
//   text_probe r-string each line: hex bytes; answer: hex of r_string
//   text_probe mirror-list-script
//                       no input; answer: one line, hex of MIRROR_LIST_SCRIPT
//   text_probe corvel-r  no input; answer: one line, hex of corvel's own R as a run gets it
//   text_probe binary-user-agent
//                       no input; answer: one line, hex of the R statements that set the binary
//                       service's user agent

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "mirrors/mirror_list.hpp"
#include "r_helpers.hpp"
#include "script/install_arguments.hpp"
#include "script/r_script.hpp"
#include "script/r_string.hpp"
#include "support/test_support.hpp"
#include "text/unicode.hpp"

using corvel::test::from_hex;
using corvel::test::to_hex;

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);  // otherwise every read flushes the answers written so far
  const std::string_view mode = argc >= 2 ? argv[1] : "";
  if (mode == "mirror-list-script") {
    std::cout << to_hex(corvel::MIRROR_LIST_SCRIPT) << '\n';
    return std::cout.flush() ? 0 : 1;
  }
  if (mode == "corvel-r") {
    std::cout << to_hex(corvel::r_code::CORVEL_R) << '\n';
    return std::cout.flush() ? 0 : 1;
  }
  if (mode == "binary-user-agent") {
    corvel::RScript script;
    for (const std::string& statement : corvel::binary_service("https://binaries.example/").setup)
      script.add_own(statement);
    std::cout << to_hex(script.text()) << '\n';
    return std::cout.flush() ? 0 : 1;
  }
  if (mode == "classes") {
    std::string line;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      line += static_cast<char>('0' + (corvel::text::is_printable(c) ? 1 : 0) +
                                (corvel::text::is_combining_mark(c) ? 2 : 0));
    }
    std::cout << line << '\n';
    return std::cout.flush() ? 0 : 1;
  }
  if (argc != 2 || (mode != "lower" && mode != "decode" && mode != "r-string")) {
    std::cerr << "usage: text_probe lower|decode|classes|mirror-list-script|corvel-r|binary-user-agent|r-string\n";
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::optional<std::string> bytes = from_hex(line);
    if (!bytes) {
      std::cerr << "text_probe: not hex: " << line << '\n';
      return 2;
    }
    if (mode == "r-string") {
      std::cout << to_hex(corvel::r_string(*bytes)) << '\n';
    } else if (mode == "lower") {
      std::cout << to_hex(corvel::text::to_lower(*bytes)) << '\n';
    } else {
      std::cout << (corvel::text::is_valid_utf8(*bytes) ? '1' : '0') << ' '
                << to_hex(corvel::text::decode_lossy(*bytes)) << '\n';
    }
  }
  return std::cout.flush() ? 0 : 1;
}
