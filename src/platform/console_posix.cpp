#include <unistd.h>

#include <cerrno>

#include "platform/console.hpp"
#include "platform/console_raw.hpp"

namespace corvel::platform {
namespace {

std::expected<void, SystemError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) return std::unexpected(write_zero_error());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::expected<void, SystemError> write_stdout_unbuffered(std::string_view bytes) {
  return write_all(STDOUT_FILENO, bytes);
}

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

std::expected<bool, SystemError> read_stdin_byte(char& byte) {
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n >= 0) return n == 1;
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
}

std::expected<std::string, SystemError> read_stdin_line() { return read_stdin_line_bytewise(); }

}  // namespace corvel::platform
