#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/system_error.hpp"

namespace corvel::platform {

// Whether standard input is an interactive terminal; false when there is no standard input.
[[nodiscard]] bool stdin_is_terminal();

// Whether standard output is an interactive terminal, where a user reads what is printed.
[[nodiscard]] bool stdout_is_terminal();

// Whether standard error is an interactive terminal, where a user reads what is printed.
[[nodiscard]] bool stderr_is_terminal();

// Write `text` (UTF-8) to standard output. Output is line-buffered: complete lines are
// written at once, a trailing partial line waits for flush_stdout.
[[nodiscard]] std::expected<void, SystemError> write_stdout(std::string_view text);

// Write out whatever write_stdout still holds.
[[nodiscard]] std::expected<void, SystemError> flush_stdout();

// Write `text` (UTF-8) to standard error at once; failures are ignored.
void write_stderr(std::string_view text);

// Read one line from standard input, up to and including its line feed, or up to the end of
// input (empty at once at the end). Input that is not valid UTF-8 is an error.
[[nodiscard]] std::expected<std::string, SystemError> read_stdin_line();

}  // namespace corvel::platform
