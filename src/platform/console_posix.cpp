#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/console.hpp"
#include "platform/stdout_raw.hpp"
#include "text/unicode.hpp"

namespace corvel::platform {
namespace {

int saved_argc = 0;
char** saved_argv = nullptr;

std::expected<void, SystemError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError::os(errno));
    }
    if (n == 0) return std::unexpected(SystemError::with_text(ErrorKind::WriteZero, "failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A standard descriptor that is closed at start would be taken by the next file or pipe we
// open, and our output would land there. Park it on /dev/null instead.
void reopen_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    if (opened != -1 && opened != fd) {
      // Only possible if a lower descriptor was free, which the loop order rules out.
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

void init_process(int argc, char** argv) {
  saved_argc = argc;
  saved_argv = argv;
  reopen_closed_standard_descriptors();

  // A parent that ignores SIGCHLD would make the kernel reap our children before we can read
  // their status.
  struct sigaction action {};
  if (::sigaction(SIGCHLD, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
    std::signal(SIGCHLD, SIG_DFL);
  }
  // A reader that has gone should show as a failed write (EPIPE), not kill us silently.
  // Children get SIGPIPE back at its default action when they are spawned.
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> command_line_words() {
  std::vector<std::string> words;
  for (int i = 0; i < saved_argc; ++i) words.emplace_back(saved_argv[i]);
  return words;
}

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::expected<void, SystemError> write_stdout_unbuffered(std::string_view bytes) {
  return write_all(STDOUT_FILENO, bytes);
}

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

std::expected<std::string, SystemError> read_stdin_line() {
  // One byte at a time: whatever follows the line stays in the stream for R to read.
  std::string line;
  char byte = 0;
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError::os(errno));
    }
    if (n == 0) break;
    line.push_back(byte);
    if (byte == '\n') break;
  }
  if (!text::is_valid_utf8(line)) {
    return std::unexpected(SystemError::with_text(ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  return line;
}

void exit_process(std::uint32_t code) {
  (void)flush_stdout();
  std::exit(static_cast<int>(code));
}

}  // namespace corvel::platform
