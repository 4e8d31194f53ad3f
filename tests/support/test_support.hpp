#pragma once

// Helpers shared by the unit tests and the test programs.

#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"

namespace corvel::test {

// `bytes` as lower-case hex, two digits a byte.
[[nodiscard]] inline std::string to_hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0xF];
  }
  return out;
}

// The bytes that `text` (hex digits, two a byte, either case) stands for, or nothing when it
// is not hex.
[[nodiscard]] inline std::optional<std::string> from_hex(std::string_view text) {
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    return -1;
  };
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// A `Cli` with the defaults, changed by `fill`: `make_cli([](Cli& c) { c.update = true; })`.
[[nodiscard]] Cli make_cli(auto&& fill) {
  Cli cli;
  fill(cli);
  return cli;
}

}  // namespace corvel::test
