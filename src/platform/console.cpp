#include "platform/console.hpp"

#include <utility>

#include "platform/console_raw.hpp"
#include "text/unicode.hpp"

namespace corvel::platform {
namespace {

// Bytes written to standard output but not yet passed to the OS: at most one partial line.
std::string& pending_stdout() {
  static std::string pending;
  return pending;
}

}  // namespace

std::expected<void, SystemError> write_stdout(std::string_view text) {
  std::string& pending = pending_stdout();
  pending.append(text);
  std::size_t line_end = pending.rfind('\n');
  if (line_end == std::string::npos) return {};
  std::string complete = pending.substr(0, line_end + 1);
  pending.erase(0, line_end + 1);
  return write_stdout_unbuffered(complete);
}

std::expected<void, SystemError> flush_stdout() {
  std::string pending = std::exchange(pending_stdout(), {});
  if (pending.empty()) return {};
  return write_stdout_unbuffered(pending);
}

std::expected<std::string, SystemError> read_stdin_line_bytewise() {
  // One byte at a time: whatever follows the line stays in the stream for R to read.
  std::string line;
  char byte = 0;
  while (true) {
    auto read = read_stdin_byte(byte);
    if (!read) return std::unexpected(read.error());
    if (!*read) break;
    line.push_back(byte);
    if (byte == '\n') break;
  }
  if (!text::is_valid_utf8(line)) return std::unexpected(invalid_utf8_error());
  return line;
}

}  // namespace corvel::platform
