#pragma once

// The standard streams that a run talks to: the Console interface, which tests implement, and
// the process's own streams over the platform's console.

#include <expected>
#include <string>
#include <string_view>

#include "base/run_error.hpp"

namespace corvel {

// The standard streams that a run talks to: the process's own, or a test's.
class Console {
 public:
  virtual ~Console() = default;

  // Write `text` (UTF-8) to standard output; a failed write is an internal failure.
  [[nodiscard]] virtual std::expected<void, RunError> print(std::string_view text) = 0;
  // Write out whatever print still holds.
  [[nodiscard]] virtual std::expected<void, RunError> flush() = 0;
  // Write `text` (UTF-8) to standard error at once; failures are ignored.
  virtual void print_error(std::string_view text) = 0;
  // One line from standard input, its line feed included; empty at the end of input.
  [[nodiscard]] virtual std::expected<std::string, RunError> read_line() = 0;
  // Whether standard input is an interactive terminal.
  [[nodiscard]] virtual bool is_interactive() = 0;
  // Whether standard output is an interactive terminal.
  [[nodiscard]] virtual bool output_is_terminal() = 0;
  // Whether standard error is an interactive terminal.
  [[nodiscard]] virtual bool error_is_terminal() = 0;
};

// The process's own standard streams. Standard output is line-buffered: complete lines are
// written at once, a trailing partial line waits for flush, which the entry point calls last.
class SystemConsole final : public Console {
 public:
  [[nodiscard]] std::expected<void, RunError> print(std::string_view text) override;
  [[nodiscard]] std::expected<void, RunError> flush() override;
  void print_error(std::string_view text) override;
  // Input that is not valid UTF-8 is an error.
  [[nodiscard]] std::expected<std::string, RunError> read_line() override;
  [[nodiscard]] bool is_interactive() override;
  [[nodiscard]] bool output_is_terminal() override;
  [[nodiscard]] bool error_is_terminal() override;

 private:
  std::string pending_;  // printed but not yet written: at most one partial line
};

}  // namespace corvel
