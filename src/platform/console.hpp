#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.hpp"

namespace corvel::platform {

// Put the process into a sane state before anything else runs: standard streams that are
// missing swallow writes, and signal dispositions inherited from odd parents are reset.
// `argc` and `argv` are main's; platforms that read their command line elsewhere ignore them.
void init_process(int argc, char** argv);

// The words of our command line as UTF-8, the program path first. A word that is not valid
// Unicode comes back as bytes that are not valid UTF-8.
[[nodiscard]] std::vector<std::string> command_line_words();

// Whether standard input is an interactive terminal; false when there is no standard input.
[[nodiscard]] bool stdin_is_terminal();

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

// Flush standard output (failures ignored) and end the process with `code`.
[[noreturn]] void exit_process(std::uint32_t code);

}  // namespace corvel::platform
