#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/system_error.hpp"

// The process's standard streams as the operating system has them. Buffering and the checks
// of what is read are the caller's (SystemConsole).
namespace corvel::platform {

// Whether standard input is an interactive terminal; false when there is no standard input.
[[nodiscard]] bool stdin_is_terminal();

// Whether standard output is an interactive terminal, where a user reads what is printed.
[[nodiscard]] bool stdout_is_terminal();

// Whether standard error is an interactive terminal, where a user reads what is printed.
[[nodiscard]] bool stderr_is_terminal();

// Write `bytes` (UTF-8) to standard output at once, all of them; a missing stream swallows
// them.
[[nodiscard]] std::expected<void, SystemError> write_stdout(std::string_view bytes);

// Write `text` (UTF-8) to standard error at once; failures are ignored.
void write_stderr(std::string_view text);

// Read one line from standard input, up to and including its line feed, or up to the end of
// input (empty at once at the end); what follows the line stays in the stream for a child to
// read. The bytes as they came, or, from a Windows console, its UTF-16 text as WTF-8.
[[nodiscard]] std::expected<std::string, SystemError> read_stdin_line();

}  // namespace corvel::platform
