#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/process_state.hpp"

namespace corvel::platform {
namespace {

// A standard descriptor that is closed at start would be taken by the next file or pipe we
// open, and our output would land there. Park it on /dev/null instead: open() takes the
// lowest free descriptor, and filling them in order makes that the closed one.
void reopen_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    (void)::open("/dev/null", O_RDWR);
  }
}

}  // namespace

std::vector<std::string> init_process(int argc, char** argv) {
  reopen_closed_standard_descriptors();

  // A parent that ignores SIGCHLD would make the kernel reap our children before we can read
  // their status.
  struct sigaction action {};
  if (::sigaction(SIGCHLD, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) std::signal(SIGCHLD, SIG_DFL);
  // A reader that has gone should show as a failed write (EPIPE), not kill us silently.
  // Children get SIGPIPE back at its default action when they are spawned.
  std::signal(SIGPIPE, SIG_IGN);
  return {argv, argv + argc};
}

void exit_process(ExitStatus code) { std::exit(static_cast<int>(code)); }

bool is_superuser() { return geteuid() == 0; }

}  // namespace corvel::platform
