#pragma once

#include <string>
#include <string_view>
#include <vector>

// How a Windows program is found and how its arguments are put on its command line. Pure and
// portable, so that the tests of every platform check them.
namespace corvel::platform {

// Append `arg` to `command_line` so that the C runtime's argument parser and
// CommandLineToArgvW both read it back as exactly one argument, unchanged.
void append_windows_argument(std::string& command_line, std::string_view arg);

// The command line for CreateProcessW that hands a program `args` (its name first), each
// argument quoted as append_windows_argument does and separated by one space. UTF-8 in,
// UTF-8 out: quoting only looks at ASCII characters.
[[nodiscard]] std::string windows_command_line(const std::vector<std::string>& args);

// The files, in order, that the program search tries for the bare name `program`: one per
// directory of `path_value` (a PATH value, entries separated by ';', double quotes around an
// entry or a part of it removed, empty entries skipped), each `program` with ".exe"
// appended. Nothing else is ever tried: not the current directory unless PATH names it, and
// no other extension whatever PATHEXT says, since a .bat or .cmd file would be run by cmd.exe,
// which parses the command line again.
[[nodiscard]] std::vector<std::string> program_search_candidates(std::string_view path_value, std::string_view program);

}  // namespace corvel::platform
