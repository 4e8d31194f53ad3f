#pragma once

// What the POSIX files of the platform layer share: owned descriptors, whole writes and pipes,
// the signals the process layer handles, and the ending of a child's process group, by the wait
// loop while we live and by the guard should we die (group_ending_posix.cpp). Internal to the
// layer.

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"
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

// Write all of `bytes` to `fd`, going on after short writes and interrupted ones.
[[nodiscard]] std::expected<void, SystemError> write_all(int fd, std::string_view bytes);

// A pipe whose two ends are closed on exec, and never block when `nonblocking`; the child
// gets its end through a dup2 file action, which clears the flag on the copy.
[[nodiscard]] std::expected<std::pair<UniqueFd, UniqueFd>, SystemError> make_pipe(bool nonblocking = false);

// Find `program` the way execvp would: a name with a slash is used as it is; otherwise the
// first executable regular file of that name in a directory of PATH (or of the system's
// default path when PATH is unset). Doing the search here (rather than leaving it to
// posix_spawnp) tells "not on PATH" apart from other ENOENTs, such as a script whose
// interpreter is missing.
[[nodiscard]] std::expected<std::string, SystemError> find_program(std::string_view program);

// Our environment with `extra` added, each replacing ours of its name, as execve takes it;
// the pointers point into `owned`.
[[nodiscard]] std::vector<char*> child_environment(std::span<const EnvironmentEntry> extra,
                                                   std::vector<std::string>& owned);

using Clock = std::chrono::steady_clock;

// A signal that the layer handles while a child runs, and whether it ends the run (the child
// is then ended as its EndingPlan says).
struct HandledSignal {
  int number;
  bool ends_the_run;
};

// The one list of handled signals: the handler notes each of them for the wait loop, the
// child gets each back at its default action, and the guard ignores those that end a run.
// SIGCHLD tells of a child that ended or stopped, SIGCONT of our own continuing.
inline constexpr std::array<HandledSignal, 5> HANDLED_SIGNALS = {{
    {SIGINT, true},
    {SIGTERM, true},
    {SIGHUP, true},
    {SIGCHLD, false},
    {SIGCONT, false},
}};

// Whether `signal` is a handled signal that ends the run.
[[nodiscard]] bool ends_the_run(int signal);

// Send `signal` to `target` (a process, or a process group as minus its id), and SIGCONT after
// it: a stopped process would hold the signal until it is continued. Async-signal-safe.
void signal_continued(pid_t target, int signal);

// The steps of an EndingPlan for the child `leader` and the process group it leads, each sent
// once its time has come: by the wait loop while we live, by the guard should we die or hand
// them over.
class Escalation {
 public:
  Escalation(pid_t leader, const EndingPlan& plan) : leader_(leader), plan_(plan) {}

  // Start the clock at `start`, the time the termination signal reached us; the first `sent`
  // steps were sent already.
  void begin(Clock::time_point start, std::size_t sent = 0);

  // The leader has ended and been released: its id may be another process's now, so steps
  // for the leader alone are skipped.
  void leader_released() { leader_released_ = true; }

  // Send every step whose time has come at `now`.
  void send_due(Clock::time_point now);

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] Clock::time_point start() const { return start_; }
  // How many steps are sent.
  [[nodiscard]] std::size_t sent() const { return sent_; }
  // Whether the plan's time to wait for the group is over at `now`.
  [[nodiscard]] bool timed_out(Clock::time_point now) const;
  // When there is next something to do: the next step, or the end of waiting.
  [[nodiscard]] Clock::time_point next_time() const;

 private:
  pid_t leader_;
  EndingPlan plan_;
  bool started_ = false;
  bool leader_released_ = false;
  std::size_t sent_ = 0;
  Clock::time_point start_{};
};

// The guard of a child's process group while it runs: a helper process that runs the child's
// EndingPlan should we die without doing so ourselves (SIGKILL, a crash), or when we hand it
// over. Started before the child and before any pipe of the child's is made, so that it holds
// none of them and already stands by when the child starts (a child may kill us at once); it
// learns the group from watch, and between the child's start and that one write we have no
// stand-in.
class GroupGuard {
 public:
  explicit GroupGuard(const EndingPlan& plan);
  // The child `leader` has started: the guard watches the group that it leads.
  void watch(pid_t leader);
  // Dismisses the guard unless that or hand_over was done.
  ~GroupGuard();
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;

  // All is well: the guard ends at once. Waits for it.
  void dismiss();

  // Of the group we can wait for no more, but some of it may live on (without a subreaper,
  // what was orphaned is not ours): the guard goes on with `escalation` from where it stands
  // until the group is gone or the plan's time is over. Waits for it.
  void hand_over(const Escalation& escalation);

 private:
  void finish(const void* message, std::size_t size);

  UniqueFd to_guard_;
  pid_t pid_ = -1;
};

}  // namespace corvel::platform
