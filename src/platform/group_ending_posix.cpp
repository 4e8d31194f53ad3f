// How a child's process group is ended: the steps of its EndingPlan (Escalation), sent by the
// wait loop while we live, and by the guard, a helper process that stands in for us should we
// die, or goes on where we can see no further (GroupGuard).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

#include "platform/process_posix.hpp"

namespace corvel::platform {

bool ends_the_run(int signal) {
  return std::ranges::any_of(
      HANDLED_SIGNALS, [&](const HandledSignal& s) { return s.number == signal && s.ends_the_run; });
}

void signal_continued(pid_t target, int signal) {
  ::kill(target, signal);
  if (signal != SIGKILL) ::kill(target, SIGCONT);
}

namespace {

int posix_signal(Signal signal) {
  switch (signal) {
    case Signal::interrupt: return SIGINT;
    case Signal::terminate: return SIGTERM;
    case Signal::kill: return SIGKILL;
  }
  return SIGKILL;
}

}  // namespace

void Escalation::begin(Clock::time_point start, std::size_t sent) {
  started_ = true;
  start_ = start;
  sent_ = std::min(sent, plan_.steps.size());
}

void Escalation::send_due(Clock::time_point now) {
  for (; started_ && sent_ < plan_.steps.size() && now >= start_ + plan_.steps[sent_].after; ++sent_) {
    const EndingStep& step = plan_.steps[sent_];
    if (step.recipient == Recipient::group)
      signal_continued(-leader_, posix_signal(step.signal));
    else if (!leader_released_)
      signal_continued(leader_, posix_signal(step.signal));
  }
}

bool Escalation::timed_out(Clock::time_point now) const { return started_ && now >= start_ + plan_.wait_limit; }

Clock::time_point Escalation::next_time() const {
  const Clock::time_point end = start_ + plan_.wait_limit;
  if (sent_ == plan_.steps.size()) return end;
  return std::min(end, start_ + plan_.steps[sent_].after);
}

namespace {

// What we tell the guard as we leave: that all is well, or from where it goes on.
struct GuardMessage {
  enum Kind : std::uint8_t { watch = 1, dismissed = 2, handed_over = 3 };
  std::uint8_t kind = dismissed;
  std::int32_t leader = 0;       // with watch: the child that leads the group
  std::uint32_t sent = 0;        // steps that we sent
  std::int64_t start_ticks = 0;  // Escalation::start (the clock is the system's monotonic one)
};

// How often the guard looks whether anyone is left in the group: not being its parent, it can
// do no better.
constexpr std::chrono::milliseconds GROUP_POLL{50};

// Close every descriptor from `lowest` up.
void close_from(int lowest) {
#if CORVEL_HAVE_CLOSEFROM
  ::closefrom(lowest);
#else
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (long fd = lowest; fd < (limit > 0 ? limit : 1024); ++fd) ::close(static_cast<int>(fd));
#endif
}

// Run `escalation` to its end: until nobody is left in the group of `leader` or its time is over.
void escalate(pid_t leader, Escalation& escalation) {
  while (true) {
    const Clock::time_point now = Clock::now();
    escalation.send_due(now);
    if (escalation.timed_out(now) || ::kill(-leader, 0) != 0) return;
    const auto pause = std::min<Clock::duration>(GROUP_POLL, escalation.next_time() - now);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count();
    const struct timespec tick { 0, static_cast<long>(std::max<std::int64_t>(nanoseconds, 0)) };
    ::nanosleep(&tick, nullptr);
  }
}

// Read `size` bytes into `data` from `fd`; gives how many came before the end of input.
std::size_t read_full(int fd, void* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, static_cast<char*>(data) + got, size - got);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (n == 0 || errno != EINTR)
      break;
  }
  return got;
}

// The guard's work, in a fork of ours that starts with every signal blocked: it waits for our
// messages on `from_parent`, first the group to watch, then how the run ended; the end of input
// after the first means that we are gone.
[[noreturn]] void guard_group(int from_parent, const EndingPlan& plan) {
  // The signals of our own process group (a kill of our job, a Ctrl+C while we hold the
  // terminal) are ours to pass on; the guard only stands in when we can't.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_IGN;
  for (int signal : {SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) ::sigaction(signal, &action, nullptr);
  for (const HandledSignal& handled : HANDLED_SIGNALS) {
    action.sa_handler = handled.ends_the_run ? SIG_IGN : SIG_DFL;
    ::sigaction(handled.number, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Any descriptor we had would be held open as long as the guard lives: a pipe that our
  // caller reads to its end, R's output, a lock. It keeps its own pipe alone.
  if (from_parent != STDIN_FILENO && ::dup2(from_parent, STDIN_FILENO) == -1) ::_exit(1);
  close_from(STDIN_FILENO + 1);

  GuardMessage message;
  // No group to watch: the child did not start, or we died before we could say which it is.
  if (read_full(STDIN_FILENO, &message, sizeof message) != sizeof message || message.kind != GuardMessage::watch)
    ::_exit(0);
  const pid_t leader = message.leader;
  const bool told = read_full(STDIN_FILENO, &message, sizeof message) == sizeof message;
  if (told && message.kind == GuardMessage::dismissed) ::_exit(0);
  Escalation escalation(leader, plan);
  if (told) {
    // We released the leader already.
    escalation.leader_released();
    escalation.begin(Clock::time_point(Clock::duration(message.start_ticks)), message.sent);
  } else {
    escalation.begin(Clock::now());
  }
  escalate(leader, escalation);
  ::_exit(0);
}

// Start the guard as a fork of ours. No handler of ours may run in it before it has set its own.
//
// Measured on Linux, a fork is the cheapest start that is safe: the parent spends about 0.3 ms
// in it, against 0.55 ms for a posix_spawn of this program run again (the C library's vfork
// style clone holds the parent until the child has loaded the program). A clone that shares
// our memory would cost less, but the guard would then share errno and the allocator with us.
pid_t fork_guard(int from_parent, const EndingPlan& plan) {
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = ::fork();
  if (pid == 0) guard_group(from_parent, plan);
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
  return pid;
}

}  // namespace

GroupGuard::GroupGuard(const EndingPlan& plan) {
  auto channel = make_pipe();
  if (!channel) return;  // without a guard, R lives on only if we are killed outright
  auto& [read_end, write_end] = *channel;
  pid_ = fork_guard(read_end.get(), plan);
  if (pid_ > 0) to_guard_ = std::move(write_end);
}

void GroupGuard::watch(pid_t leader) {
  if (pid_ <= 0) return;
  const GuardMessage message{.kind = GuardMessage::watch, .leader = static_cast<std::int32_t>(leader)};
  // Smaller than PIPE_BUF: written whole or not at all.
  while (::write(to_guard_.get(), &message, sizeof message) == -1 && errno == EINTR) {
  }
}

GroupGuard::~GroupGuard() { dismiss(); }

void GroupGuard::dismiss() {
  const GuardMessage message{.kind = GuardMessage::dismissed};
  finish(&message, sizeof message);
}

void GroupGuard::hand_over(const Escalation& escalation) {
  const GuardMessage message{.kind = GuardMessage::handed_over,
                             .sent = static_cast<std::uint32_t>(escalation.sent()),
                             .start_ticks = escalation.start().time_since_epoch().count()};
  finish(&message, sizeof message);
}

void GroupGuard::finish(const void* message, std::size_t size) {
  if (pid_ <= 0) return;
  // Smaller than PIPE_BUF: written whole or not at all.
  while (::write(to_guard_.get(), message, size) == -1 && errno == EINTR) {
  }
  to_guard_.reset();
  while (::waitpid(pid_, nullptr, 0) == -1 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace corvel::platform
