#pragma once

// Helpers shared by the unit tests and the test programs.

#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/console.hpp"
#include "cli/request.hpp"
#include "platform/system_error.hpp"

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

// A `Request` with the defaults, changed by `fill`: `make_request([](Request& r) { r.update = true; })`.
[[nodiscard]] Request make_request(auto&& fill) {
  Request request;
  fill(request);
  return request;
}

// A git source on the host whose option is `option` ("--github").
[[nodiscard]] inline GitSource git_source(std::string_view option, std::string owner_repo, std::string subdir = {},
                                          std::string ref = {}) {
  for (const GitHost& host : GIT_HOSTS) {
    if (host.option == option) return {&host, std::move(owner_repo), std::move(subdir), std::move(ref), {}, {}};
  }
  return {};
}

// A console that plays prepared answers and records everything printed: standard output in
// `transcript` (each flush as "<flush>"), standard error in `errors`.
class FakeConsole final : public Console {
 public:
  explicit FakeConsole(bool interactive, std::deque<std::expected<std::string, platform::SystemError>> answers = {})
      : interactive_(interactive), answers_(std::move(answers)) {}

  std::expected<void, RunError> print(std::string_view text) override {
    if (print_failure) return std::unexpected(*print_failure);
    transcript += text;
    return {};
  }
  std::expected<void, RunError> flush() override {
    transcript += "<flush>";
    if (flush_error) return std::unexpected(RunError::system(*flush_error));
    return {};
  }
  void print_error(std::string_view text) override { errors += text; }
  std::expected<std::string, RunError> read_line() override {
    ++reads;
    if (answers_.empty()) return std::string();  // end of input
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    if (!answer) return std::unexpected(RunError::system(answer.error()));
    return *answer;
  }
  bool is_interactive() override { return interactive_; }
  bool output_is_terminal() override { return output_terminal; }
  bool error_is_terminal() override { return error_terminal; }

  std::string transcript;
  std::string errors;
  int reads = 0;
  bool output_terminal = true;  // what output_is_terminal answers
  bool error_terminal = false;  // what error_is_terminal answers
  std::optional<platform::SystemError> flush_error;
  std::optional<RunError> print_failure;  // what every print fails with, when set

 private:
  bool interactive_;
  std::deque<std::expected<std::string, platform::SystemError>> answers_;
};

}  // namespace corvel::test
