// A stand-in for R's Rscript.exe. Every start appends one line to calls.jsonl in the folder
// named by STAND_IN_DIR: the raw command line and the arguments as two parsers read them
// (CommandLineToArgvW and the C runtime), each as hex of its UTF-8 (WTF-8) bytes. Start
// number N then follows the files callN.* in that folder: .stdin (read standard input to its
// end and save it as callN.stdin_seen), .noise (that many rounds of filler on both streams),
// .out and .err (bytes to print), .sleep (wait that many milliseconds, then write
// callN.woke), .status (exit status, decimal or 0x hex). Without any of
// them it exits 0. When CORVEL_TEST_HANDLE names a handle value, the log also says whether
// that handle is open in this process, and the value of CORVEL_EXPRESSION, when set, is
// logged in hex as well.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows.hpp"
#include "support/test_support.hpp"

extern "C" {
extern int __argc;
extern wchar_t** __wargv;
}

namespace {

using corvel::platform::wide_to_wtf8;
using corvel::test::to_hex;

std::string hex_list(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? ", \"" : "\"") + to_hex(words[i]) + "\"";
  return out + "]";
}

// The value of the environment variable `name` as UTF-8 (R 4.2 and later read the environment
// in UTF-8; the narrow getenv of this program would give the ANSI code page).
std::string environment(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value ? wide_to_wtf8(value) : "";
}

bool read_file(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void write_all(DWORD which, const std::string& bytes) {
  HANDLE handle = ::GetStdHandle(which);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)) return;
    done += written;
  }
}

std::vector<std::string> command_line_to_argv() {
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) words.push_back(wide_to_wtf8(argv[i]));
  ::LocalFree(argv);
  return words;
}

std::vector<std::string> runtime_argv() {
  // The C runtime's own parse (msvcrt), which is what R's main() gets.
  std::vector<std::string> words;
  for (int i = 0; i < __argc; ++i) words.push_back(wide_to_wtf8(__wargv[i]));
  return words;
}

}  // namespace

// The text that corvel hands over in the variable `name` and, when it is long, in NAME_2,
// NAME_3 and so on, as R reads them: in UTF-8.
std::string joined_variables(const std::wstring& name) {
  std::string text;
  std::wstring part = name;
  for (int i = 2;; ++i) {
    const std::string value = environment(part.c_str());
    if (value.empty()) return text;
    text += value;
    part = name + L"_" + std::to_wstring(i);
  }
}

int wmain() {
  const std::string base = environment(L"STAND_IN_DIR");
  if (base.empty()) return 125;
  const std::string log_path = base + "\\calls.jsonl";

  std::string record = "{\"command_line\": \"" + to_hex(wide_to_wtf8(::GetCommandLineW())) +
                       "\", \"argv\": " + hex_list(command_line_to_argv()) +
                       ", \"crt_argv\": " + hex_list(runtime_argv());
  const std::string carried = joined_variables(L"CORVEL_EXPRESSION");
  if (!carried.empty()) record += ", \"expression_variable\": \"" + to_hex(carried) + "\"";
  const std::string code = joined_variables(L"CORVEL_R");
  if (!code.empty()) record += ", \"code_variable\": \"" + to_hex(code) + "\"";
  const std::string probe = environment(L"CORVEL_TEST_HANDLE");
  if (!probe.empty()) {
    auto value = static_cast<std::uintptr_t>(std::strtoull(probe.c_str(), nullptr, 10));
    DWORD flags = 0;
    bool open = ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
    record += std::string(", \"test_handle_open\": ") + (open ? "true" : "false");
  }
  record += "}\n";
  {
    std::ofstream log(log_path, std::ios::binary | std::ios::app);
    log << record;
  }
  std::string calls;
  read_file(log_path, calls);
  std::size_t number = 0;
  for (char c : calls) number += c == '\n';
  const std::string prefix = base + "\\call" + std::to_string(number) + ".";

  std::string content;
  if (read_file(prefix + "stdin", content)) {
    std::string seen;
    char buffer[4096];
    DWORD count = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) && count > 0) {
      seen.append(buffer, count);
    }
    std::ofstream(prefix + "stdin_seen", std::ios::binary) << seen;
  }
  if (read_file(prefix + "noise", content)) {
    // Alternate between the streams, so that a reader that drains one to its end before it
    // looks at the other leaves us blocked on a full pipe.
    std::string chunk;
    for (int i = 0; i < 2000; ++i) chunk += "noise without any tab, to be skipped\n";
    for (long round = std::strtol(content.c_str(), nullptr, 10); round > 0; --round) {
      write_all(STD_ERROR_HANDLE, chunk);
      write_all(STD_OUTPUT_HANDLE, chunk);
    }
  }
  if (read_file(prefix + "out", content)) write_all(STD_OUTPUT_HANDLE, content);
  if (read_file(prefix + "err", content)) write_all(STD_ERROR_HANDLE, content);
  if (read_file(prefix + "sleep", content)) {
    ::Sleep(static_cast<DWORD>(std::strtoul(content.c_str(), nullptr, 10)));
    std::ofstream(prefix + "woke", std::ios::binary) << "woke";
  }
  if (read_file(prefix + "status", content)) {
    ::ExitProcess(static_cast<UINT>(std::strtoul(content.c_str(), nullptr, 0)));
  }
  return 0;
}
