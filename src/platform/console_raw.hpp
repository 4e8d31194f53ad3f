#pragma once

#include <expected>
#include <string_view>

#include "platform/system_error.hpp"

// Between the portable part of the console (console.cpp: the line buffer of standard output,
// line reading) and the platform files.
namespace corvel::platform {

// Write `bytes` to standard output at once, all of them; a missing stream swallows them.
[[nodiscard]] std::expected<void, SystemError> write_stdout_unbuffered(std::string_view bytes);

// Read the next byte of standard input into `byte`: true when there was one, false at the end
// of input. Not for a Windows console, which is read a line at a time.
[[nodiscard]] std::expected<bool, SystemError> read_stdin_byte(char& byte);

// Read one line of standard input with read_stdin_byte, as read_stdin_line describes it.
[[nodiscard]] std::expected<std::string, SystemError> read_stdin_line_bytewise();

}  // namespace corvel::platform
