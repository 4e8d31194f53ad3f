// How a child's process group is ended: by us, step by step, once a termination signal has
// reached us (GroupEnding), and by the guard, a helper process that stands in for us should we
// die without doing so (GroupGuard).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/process_posix.hpp"

namespace corvel::platform {

void signal_group(pid_t group, int signal) {
  ::kill(-group, signal);
  if (signal != SIGKILL) ::kill(-group, SIGCONT);
}

void GroupEnding::begin(int signal) {
  if (received_ != 0) return;
  received_ = signal;
  if (!leader_ended_) {
    ::kill(leader_, SIGTERM);
    ::kill(leader_, SIGCONT);
  }
  advance(Step::interrupted);
}

void GroupEnding::tick() {
  if (received_ == 0 || group_gone_) return;
  if (leader_ended_ && ::kill(-leader_, 0) == -1 && errno == ESRCH) {
    group_gone_ = true;
    return;
  }
  if (Clock::now() < deadline_) return;
  switch (step_) {
    case Step::interrupted: advance(Step::terminated); break;
    case Step::terminated: advance(Step::killed); break;
    // Whatever is left after SIGKILL can't be ended by us (a zombie nobody releases).
    case Step::killed: group_gone_ = true; break;
    case Step::none: break;
  }
}

int GroupEnding::timeout_ms() const {
  if (finished()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  if (leader_ended_) left = std::min(left, GROUP_POLL);
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count() + 1, 0));
}

void GroupEnding::advance(Step step) {
  step_ = step;
  signal_group(leader_, SIGNAL_OF[static_cast<std::size_t>(step)]);
  deadline_ = Clock::now() + GRACE;
}

namespace {

// Close every descriptor from `lowest` up.
void close_from(int lowest) {
#if CORVEL_HAVE_CLOSEFROM
  ::closefrom(lowest);
#else
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (long fd = lowest; fd < (limit > 0 ? limit : 1024); ++fd) ::close(static_cast<int>(fd));
#endif
}

// Sleep in short steps for at most GRACE while `target` (a process, or a group as -id) exists.
void wait_while_alive(pid_t target) {
  const struct timespec tick { 0, std::chrono::nanoseconds(GROUP_POLL).count() };
  for (auto waited = Clock::duration::zero(); waited < GRACE && ::kill(target, 0) == 0; waited += GROUP_POLL)
    ::nanosleep(&tick, nullptr);
}

// What the guard does once we are gone: end the group of `leader` as GRACE describes, until
// nobody is left in it to signal.
void end_orphaned_group(pid_t leader) {
  ::kill(leader, SIGTERM);
  ::kill(leader, SIGCONT);
  for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
    if (::kill(-leader, 0) != 0) return;
    signal_group(leader, signal);
    if (signal != SIGKILL) wait_while_alive(-leader);
  }
}

// The guard's work, in a fork of ours that starts with every signal blocked: it waits for a byte
// from us on `from_parent`, and end of input without one means that we are gone.
[[noreturn]] void guard_group(int from_parent, pid_t leader) {
  // The signals of our own process group (a kill of our job, a Ctrl+C while we hold the
  // terminal) are ours to pass on; the guard only stands in when we can't.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGCONT}) {
    action.sa_handler = signal == SIGCHLD || signal == SIGCONT ? SIG_DFL : SIG_IGN;
    ::sigaction(signal, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Any descriptor we had would be held open as long as the guard lives: a pipe that our
  // caller reads to its end, R's output, a lock. It keeps its own pipe alone.
  if (from_parent != STDIN_FILENO && ::dup2(from_parent, STDIN_FILENO) == -1) ::_exit(1);
  close_from(STDIN_FILENO + 1);
  char byte = 0;
  ssize_t n = 0;
  while ((n = ::read(STDIN_FILENO, &byte, 1)) == -1 && errno == EINTR) {
  }
  if (n != 1) end_orphaned_group(leader);
  ::_exit(0);
}

// Start the guard as a fork of ours. No handler of ours may run in it before it has set its own.
//
// Measured on Linux, a fork is the cheapest start that is safe: the parent spends about 0.3 ms
// in it, against 0.55 ms for a posix_spawn of this program run again (the C library's vfork
// style clone holds the parent until the child has loaded the program). A clone that shares
// our memory would cost less, but the guard would then share errno and the allocator with us.
pid_t fork_guard(int from_parent, pid_t leader) {
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = ::fork();
  if (pid == 0) guard_group(from_parent, leader);
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
  return pid;
}

}  // namespace

GroupGuard::GroupGuard(pid_t leader) {
  auto channel = make_pipe();
  if (!channel) return;  // without a guard, R lives on only if we are killed outright
  auto& [read_end, write_end] = *channel;
  pid_ = fork_guard(read_end.get(), leader);
  if (pid_ > 0) to_guard_ = std::move(write_end);
}

GroupGuard::~GroupGuard() {
  if (pid_ <= 0) return;
  const char done = 1;
  while (::write(to_guard_.get(), &done, 1) == -1 && errno == EINTR) {
  }
  to_guard_.reset();
  while (::waitpid(pid_, nullptr, 0) == -1 && errno == EINTR) {
  }
}

}  // namespace corvel::platform
