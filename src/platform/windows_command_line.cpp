#include "platform/windows_command_line.hpp"

#include <utility>

namespace corvel::platform {

void append_windows_argument(std::string& command_line, std::string_view arg) {
  // Space and tab separate arguments; line feeds and vertical tabs are quoted as well, since
  // some parsers treat them as white space too.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    command_line.append(arg);
    return;
  }
  command_line.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes in front of a quote are escapes: double them, then escape the quote.
      command_line.append(2 * backslashes + 1, '\\');
    } else {
      // Anywhere else backslashes are taken literally.
      command_line.append(backslashes, '\\');
    }
    command_line.push_back(c);
    backslashes = 0;
  }
  // Trailing backslashes stand in front of the closing quote: they must not escape it.
  command_line.append(2 * backslashes, '\\');
  command_line.push_back('"');
}

std::string windows_command_line(const std::vector<std::string>& args) {
  std::string command_line;
  for (const std::string& arg : args) {
    if (!command_line.empty()) command_line.push_back(' ');
    append_windows_argument(command_line, arg);
  }
  return command_line;
}

std::vector<std::string> program_search_candidates(std::string_view path_value, std::string_view program) {
  std::vector<std::string> candidates;
  auto add = [&](std::string dir) {
    if (dir.empty()) return;
    if (dir.back() != '\\' && dir.back() != '/') dir.push_back('\\');
    dir.append(program);
    dir.append(".exe");
    candidates.push_back(std::move(dir));
  };
  // Quotes protect semicolons inside a directory name and are not part of it.
  std::string dir;
  bool quoted = false;
  for (char c : path_value)
    if (c == '"')
      quoted = !quoted;
    else if (c == ';' && !quoted)
      add(std::exchange(dir, {}));
    else
      dir.push_back(c);
  add(std::move(dir));
  return candidates;
}

}  // namespace corvel::platform
