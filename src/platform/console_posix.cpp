#include <unistd.h>

#include <cerrno>

#include "platform/console.hpp"
#include "platform/process_posix.hpp"

namespace corvel::platform {

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::expected<void, SystemError> write_stdout(std::string_view bytes) { return write_all(STDOUT_FILENO, bytes); }

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

std::expected<std::string, SystemError> read_stdin_line() {
  // One byte at a time: whatever follows the line stays in the stream for R to read.
  std::string line;
  char byte = 0;
  while (line.empty() || line.back() != '\n') {
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 0) break;
    if (n == 1)
      line.push_back(byte);
    else if (errno != EINTR)
      return std::unexpected(last_os_error());
  }
  return line;
}

}  // namespace corvel::platform
