#pragma once

// What the files of the POSIX process layer share: owned descriptors and pipes, and the ending
// of a child's process group, by us when a signal reaches us (GroupEnding) or by the guard
// when we die without doing so (GroupGuard). Internal to the layer.

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <expected>
#include <utility>

#include "platform/system_error.hpp"

namespace corvel::platform {

// An owned file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  void reset(int fd = -1) {
    // close() is not retried on EINTR: the descriptor is gone either way on Linux and macOS.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A pipe whose two ends are closed on exec, and never block when `nonblocking`; the child
// gets its end through a dup2 file action, which clears the flag on the copy.
[[nodiscard]] std::expected<std::pair<UniqueFd, UniqueFd>, SystemError> make_pipe(bool nonblocking = false);

using Clock = std::chrono::steady_clock;

// How a process group is ended once a termination signal has reached us. R ignores SIGINT
// while it waits for a command, and install.packages runs each `R CMD INSTALL` that way: an
// interrupt of the whole group cuts the running install short (which puts back the copy it was
// replacing) but R goes on to the next package, which a later SIGTERM kills half way, leaving
// its lock folder behind. So the child itself is sent SIGTERM, which ends R at once (it has no
// handler for it), as the rest of its group is interrupted; then, each after a grace, the group
// is sent SIGTERM and SIGKILL. (SIGUSR1 and SIGUSR2 would let R run its exit code, but R then
// saves its workspace into the working directory, and removes its temporary folder, where the
// installs of --jobs are still working.)
inline constexpr std::chrono::milliseconds GRACE{2000};
// How often we look whether a group whose leader has ended is gone: nothing tells us.
inline constexpr std::chrono::milliseconds GROUP_POLL{50};

// Send `signal` to process group `group`, and SIGCONT after it: a stopped process would hold
// the signal until it is continued. Async-signal-safe.
void signal_group(pid_t group, int signal);

// The steps of ending a child's process group once a termination signal has reached us, as
// GRACE describes.
class GroupEnding {
 public:
  explicit GroupEnding(pid_t leader) : leader_(leader) {}

  // A termination signal `signal` reached us; only the first one counts.
  void begin(int signal);

  // The leader has ended and been released.
  void leader_ended() { leader_ended_ = true; }

  // Go on to the next step when the grace is over; note when the group is gone. Only once its
  // leader is released can a group's end be seen, and its id is not reused while it has members.
  void tick();

  // Whether nothing is left to do: no signal reached us, or the group is gone.
  [[nodiscard]] bool finished() const { return received_ == 0 || group_gone_; }

  // How long the loop may wait for an event before tick has work, in milliseconds; -1 for
  // as long as it takes.
  [[nodiscard]] int timeout_ms() const;

  // Whether the group is being ended.
  [[nodiscard]] bool started() const { return received_ != 0; }

  // The first termination signal that reached us, or 0.
  [[nodiscard]] int received() const { return received_; }

 private:
  enum class Step { none, interrupted, terminated, killed };
  static constexpr std::array<int, 4> SIGNAL_OF = {0, SIGINT, SIGTERM, SIGKILL};

  void advance(Step step);

  pid_t leader_;
  int received_ = 0;
  Step step_ = Step::none;
  bool leader_ended_ = false;
  bool group_gone_ = false;
  Clock::time_point deadline_{};
};

// The guard of a child's process group while it runs: a helper process that ends the group as
// GRACE describes should we die without doing so ourselves (SIGKILL, a crash). Started once our
// copies of the child's pipe ends are closed; between the child's start and the guard's, we
// have no stand-in. Destroying this tells the guard that all is well, and waits for it.
class GroupGuard {
 public:
  explicit GroupGuard(pid_t leader);
  ~GroupGuard();
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;

 private:
  UniqueFd to_guard_;
  pid_t pid_ = -1;
};

}  // namespace corvel::platform
