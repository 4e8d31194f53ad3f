// The POSIX process layer: programs start with posix_spawn in a process group of their own,
// and one poll loop waits for them, reads their captured output and turns the signals that
// reach us into the steps of ending the group that the caller gives (group_ending_posix.cpp).
// Signal handlers only write to a pipe. The end of a process is learned from waitpid alone.
// Nothing here is Linux-only without a fallback.

#include <fcntl.h>
#include <poll.h>
#if CORVEL_HAVE_CHILD_SUBREAPER
#include <sys/prctl.h>
#endif
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <utility>

#include "platform/process.hpp"
#include "platform/process_posix.hpp"

extern char** environ;

namespace corvel::platform {

namespace {

// The write end of the pipe that the handler notes signals in.
volatile std::sig_atomic_t signal_pipe = -1;
// Set by a SIGCONT: tells whether raise(SIGTSTP) stopped us.
volatile std::sig_atomic_t continued = 0;

// The whole signal handler: the wait loop does the rest. A full pipe (thousands of signals
// unread) drops the byte, and the loop is awake already.
extern "C" void note_signal(int signal) {
  const int saved_errno = errno;
  if (signal == SIGCONT) continued = 1;
  const auto byte = static_cast<unsigned char>(signal);
  (void)!::write(signal_pipe, &byte, 1);
  errno = saved_errno;
}

// The handled signals as bytes on a pipe that the wait loop polls. A signal that ends the run
// and is ignored when the run starts stays ignored, as under nohup. The destructor puts our
// former dispositions back.
class SignalEvents {
 public:
  SignalEvents() = default;
  ~SignalEvents() {
    for (std::size_t i = 0; i < HANDLED_SIGNALS.size(); ++i)
      if (caught_[i]) ::sigaction(HANDLED_SIGNALS[i].number, &saved_[i], nullptr);
    signal_pipe = -1;
  }
  SignalEvents(const SignalEvents&) = delete;
  SignalEvents& operator=(const SignalEvents&) = delete;

  [[nodiscard]] std::expected<void, SystemError> start() {
    auto pipe = make_pipe(true);
    if (!pipe) return std::unexpected(pipe.error());
    read_ = std::move(pipe->first);
    write_ = std::move(pipe->second);
    signal_pipe = write_.get();
    struct sigaction note {};
    note.sa_handler = note_signal;
    note.sa_flags = SA_RESTART;
    sigemptyset(&note.sa_mask);
    for (std::size_t i = 0; i < HANDLED_SIGNALS.size(); ++i) {
      const HandledSignal& handled = HANDLED_SIGNALS[i];
      if (::sigaction(handled.number, nullptr, &saved_[i]) != 0) continue;
      if (handled.ends_the_run && saved_[i].sa_handler == SIG_IGN) continue;
      caught_[i] = ::sigaction(handled.number, &note, nullptr) == 0;
    }
    return {};
  }

  [[nodiscard]] int fd() const { return read_.get(); }

  // Whether `signal` reaches us (it was not ignored when the run started).
  [[nodiscard]] bool catches(int signal) const {
    for (std::size_t i = 0; i < HANDLED_SIGNALS.size(); ++i)
      if (HANDLED_SIGNALS[i].number == signal) return caught_[i];
    return false;
  }

  // The signals whose disposition is ours, which a child gets back at their default action:
  // those we catch (exec resets them anyway) and SIGPIPE, which we ignore. One ignored when
  // we started stays ignored.
  [[nodiscard]] sigset_t child_defaults() const {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    for (std::size_t i = 0; i < HANDLED_SIGNALS.size(); ++i)
      if (caught_[i]) sigaddset(&defaults, HANDLED_SIGNALS[i].number);
    return defaults;
  }

  // Note `signal` as if it had reached us.
  void note(int signal) const { note_signal(signal); }

  // Call `on_signal` with each signal noted since the last call, in order.
  template <typename OnSignal>
  void drain(OnSignal&& on_signal) {
    std::array<unsigned char, 64> bytes{};
    ssize_t n = 0;
    while ((n = ::read(read_.get(), bytes.data(), bytes.size())) > 0)
      for (ssize_t i = 0; i < n; ++i) on_signal(static_cast<int>(bytes[static_cast<std::size_t>(i)]));
  }

 private:
  UniqueFd read_;
  UniqueFd write_;
  std::array<struct sigaction, HANDLED_SIGNALS.size()> saved_{};
  std::array<bool, HANDLED_SIGNALS.size()> caught_{};
};

// Make `group` the foreground process group of the terminal `fd`. A process outside the
// foreground group that does this is sent SIGTTOU unless it blocks it, as a shell does.
void hand_terminal(int fd, pid_t group) {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigset_t saved;
  ::sigprocmask(SIG_BLOCK, &ttou, &saved);
  (void)::tcsetpgrp(fd, group);
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
}

// A standard stream on the terminal whose foreground process group is ours, or -1 when we
// have no terminal or are not in its foreground (a background job, a pipeline's reader).
int foreground_terminal() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (::tcgetpgrp(fd) == ::getpgrp()) return fd;
  return -1;
}

// Our terminal, lent to the child's process group while it runs, so that a Ctrl+C typed
// there reaches R and all it started once, directly, and R can read from the terminal; given
// back afterwards. Only when we are in the terminal's foreground ourselves.
class TerminalLoan {
 public:
  TerminalLoan() : fd_(foreground_terminal()) {}
  ~TerminalLoan() { take_back(); }
  TerminalLoan(const TerminalLoan&) = delete;
  TerminalLoan& operator=(const TerminalLoan&) = delete;

  // The terminal to hand to the child's group as it starts, or -1 for none.
  [[nodiscard]] int fd() const { return fd_; }

  // Give the terminal to the process group `group`, if we are in its foreground now.
  void lend(pid_t group) {
    fd_ = foreground_terminal();
    if (fd_ >= 0) hand_terminal(fd_, group);
  }

  void take_back() {
    if (fd_ >= 0) hand_terminal(fd_, ::getpgrp());
  }

 private:
  int fd_ = -1;
};

// What the child gets: standard streams and the terminal.
struct ChildSetup {
  int terminal = -1;  // the terminal to make the child's group the foreground of, or -1
  int in = -1;        // descriptors to become standard input, output and error; -1 keeps ours
  int out = -1;
  int err = -1;
};

// posix_spawn's attributes and file actions, destroyed with this.
struct SpawnPlan {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  SpawnPlan() {
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_init(&actions);
  }
  ~SpawnPlan() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
};

// SIGHUP ignored while it lives, with one that arrives meanwhile noted in `events`. A child
// started then keeps ignoring it: once R's group holds our terminal, the kernel sends SIGHUP
// to that group directly when the terminal closes (as its session leader exits), which would
// kill an install half way; the SIGHUP that reaches us ends R in order instead.
class HangupIgnored {
 public:
  explicit HangupIgnored(const SignalEvents& events) : events_(events), active_(events.catches(SIGHUP)) {
    if (!active_) return;
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &hangup, &saved_mask_);
    // Ignoring a signal discards it when pending: note it first.
    sigset_t pending;
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGHUP) == 1) events_.note(SIGHUP);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGHUP, &ignore, &noted_);
  }
  ~HangupIgnored() {
    if (!active_) return;
    ::sigaction(SIGHUP, &noted_, nullptr);
    ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  HangupIgnored(const HangupIgnored&) = delete;
  HangupIgnored& operator=(const HangupIgnored&) = delete;

 private:
  const SignalEvents& events_;
  bool active_;
  sigset_t saved_mask_{};
  struct sigaction noted_ {};
};

// Start `program` with `args` in a process group of its own, set up as `setup` says.
std::expected<pid_t, SystemError> spawn(std::string_view program, const std::vector<std::string>& args,
                                        const ChildSetup& setup, std::span<const EnvironmentEntry> extra_environment,
                                        const SignalEvents& events) {
  auto path = find_program(program);
  if (!path) return std::unexpected(path.error());

  std::string arg0(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(arg0.data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> owned;
  std::vector<char*> environment;
  if (!extra_environment.empty()) environment = child_environment(extra_environment, owned);
  char* const* envp = extra_environment.empty() ? environ : environment.data();

  SpawnPlan plan;
  // A process group of its own (0: named after the child), so that signals can reach
  // everything R starts, and a terminal's signals reach it directly once it holds the terminal.
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  ::posix_spawnattr_setpgroup(&plan.attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&plan.attributes, &none);
  sigset_t defaults = events.child_defaults();
  // The SIGHUP that HangupIgnored ignores is to stay ignored in the child.
  if (setup.terminal >= 0) sigdelset(&defaults, SIGHUP);
  ::posix_spawnattr_setsigdefault(&plan.attributes, &defaults);
  ::posix_spawnattr_setflags(&plan.attributes, flags);
  const std::array<std::pair<int, int>, 3> streams{
      {{setup.in, STDIN_FILENO}, {setup.out, STDOUT_FILENO}, {setup.err, STDERR_FILENO}}};
  for (auto [from, to] : streams)
    if (from >= 0) ::posix_spawn_file_actions_adddup2(&plan.actions, from, to);
#if CORVEL_HAVE_SPAWN_TCSETPGRP
  if (setup.terminal >= 0) ::posix_spawn_file_actions_addtcsetpgrp_np(&plan.actions, setup.terminal);
#endif

  pid_t pid = -1;
  int error = 0;
  {
    std::optional<HangupIgnored> hangup;
    if (setup.terminal >= 0) hangup.emplace(events);
    error = ::posix_spawn(&pid, path->c_str(), &plan.actions, &plan.attributes, argv.data(), envp);
  }
  if (error != 0) return std::unexpected(SystemError::os(error));
#if !CORVEL_HAVE_SPAWN_TCSETPGRP
  // Without the file action the child runs a moment before it holds the terminal; R reads
  // from it only long after its start.
  if (setup.terminal >= 0) hand_terminal(setup.terminal, pid);
#endif
  return pid;
}

// R's group was stopped (Ctrl+Z at the terminal, or a read from a terminal that it does not
// hold): stop ourselves too, so that our shell sees the job stop, and when we are continued,
// continue the group, in the terminal's foreground again if we are in it. When we can't stop
// (SIGTSTP ignored, or our group orphaned, where the kernel discards it), the group stays
// stopped and we go on waiting: continuing it at once would only see it stop again.
void follow_stop(pid_t group, TerminalLoan* terminal) {
  if (terminal != nullptr) terminal->take_back();
  continued = 0;
  ::raise(SIGTSTP);
  if (continued == 0) return;
  if (terminal != nullptr) terminal->lend(group);
  ::kill(-group, SIGCONT);
}

// A captured output stream of the child, read to its end into `text`.
struct Capture {
  UniqueFd fd;
  std::string* text = nullptr;
};

// How a waited-for child ended.
struct Ended {
  ExitStatus status = 0;
  bool interrupted = false;  // a termination signal reached us, and status is 128 plus it
};

// Read what is ready of `capture`; end of file closes it.
std::expected<void, SystemError> read_capture(Capture& capture) {
  std::array<char, 65536> buffer{};
  const ssize_t n = ::read(capture.fd.get(), buffer.data(), buffer.size());
  if (n > 0)
    capture.text->append(buffer.data(), static_cast<std::size_t>(n));
  else if (n == 0)
    capture.fd.reset();
  else if (errno != EINTR && errno != EAGAIN)
    return std::unexpected(last_os_error());
  return {};
}

// Make us the reaper of our orphaned descendants, so that each process of a child's group
// that outlives its parent becomes ours to wait for, and its end is learned from waitpid like
// the child's: a group of zombies answers kill(-group, 0) as a live one does. Where the system
// has no such thing (macOS), orphans go to init, and only the child is ours, unless we are
// init ourselves (PID 1 of a container). Gives whether orphans come to us.
bool become_subreaper() {
#if CORVEL_HAVE_CHILD_SUBREAPER
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) return true;
#endif
  return ::getpid() == 1;
}

// A started child, the leader of its own process group, and how it is ended.
struct Child {
  pid_t pid;
  const EndingPlan& ending;
  bool subreaper;  // whether what the group orphans becomes ours
};

// What the wait loop knows of a child's process group.
struct GroupState {
  std::optional<int> leader_status;  // the child's wait status, once it has ended and been released
  bool none_left = false;            // nothing of the group is left that is ours to wait for
};

// Release what of `child`'s group has ended, as far as it is ours: the child, and as a
// subreaper whatever of the group was orphaned. A stop of the child is followed, or undone
// at once while the group is being ended.
std::expected<void, SystemError> reap_group(const Child& child, GroupState& group, const Escalation& escalation,
                                            TerminalLoan* terminal) {
  while (!group.none_left) {
    int raw = 0;
    const pid_t changed = ::waitpid(-child.pid, &raw, WNOHANG | WUNTRACED);
    if (changed == 0) return {};
    if (changed == -1) {
      if (errno == EINTR) continue;
      if (errno != ECHILD) return std::unexpected(last_os_error());
      group.none_left = true;
    } else if (WIFSTOPPED(raw)) {
      if (escalation.started())
        ::kill(-child.pid, SIGCONT);
      else if (changed == child.pid)
        follow_stop(child.pid, terminal);
    } else if (changed == child.pid) {
      group.leader_status = raw;
    }
  }
  return {};
}

// How long poll may wait before `when`, in whole milliseconds rounded up.
int milliseconds_until(Clock::time_point when, Clock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, 24 * 3600 * 1000));
}

// Wait for `child` to end, reading `captures` to their end meanwhile. A signal that `events`
// notes and that ends the run starts the child's EndingPlan, and we wait for its group to end
// (or the plan's time to run out); the status is then 128 plus the first such signal's number,
// however the child ended. `guard` is told as we leave whether anything is left for it to do.
std::expected<Ended, SystemError> wait_for(const Child& child, SignalEvents& events, TerminalLoan* terminal,
                                           std::span<Capture> captures, GroupGuard& guard) {
  Escalation escalation(child.pid, child.ending);
  GroupState group;
  int received = 0;
  while (true) {
    if (auto reaped = reap_group(child, group, escalation, terminal); !reaped) return std::unexpected(reaped.error());
    if (group.leader_status) escalation.leader_released();
    const Clock::time_point now = Clock::now();
    escalation.send_due(now);
    const bool reading = std::ranges::any_of(captures, [](const Capture& c) { return c.fd.get() >= 0; });
    if (group.leader_status && (received == 0 ? !reading : group.none_left || escalation.timed_out(now))) break;

    std::array<pollfd, 3> fds{};
    fds[0] = {events.fd(), POLLIN, 0};
    for (std::size_t i = 0; i < captures.size() && i + 1 < fds.size(); ++i)
      fds[i + 1] = {captures[i].fd.get(), POLLIN, 0};  // a negative fd is skipped by poll
    const int timeout = received == 0 ? -1 : milliseconds_until(escalation.next_time(), now);
    if (::poll(fds.data(), 1 + std::min<std::size_t>(captures.size(), 2), timeout) == -1 && errno != EINTR)
      return std::unexpected(last_os_error());
    events.drain([&](int signal) {
      if (received != 0 || !ends_the_run(signal)) return;
      received = signal;
      escalation.begin(Clock::now());
      escalation.send_due(escalation.start());
    });
    for (std::size_t i = 0; i < captures.size() && i + 1 < fds.size(); ++i) {
      if (fds[i + 1].fd < 0 || fds[i + 1].revents == 0) continue;
      if (auto read = read_capture(captures[i]); !read) return std::unexpected(read.error());
    }
  }
  if (terminal != nullptr) terminal->take_back();
  // As a subreaper we see the whole group, and it is gone; else what it orphaned may live on.
  const bool group_gone = group.none_left && child.subreaper;
  if (received != 0 && !group_gone && !escalation.timed_out(Clock::now()))
    guard.hand_over(escalation);
  else
    guard.dismiss();
  const int status = *group.leader_status;
  if (received != 0) return Ended{static_cast<ExitStatus>(128 + received), true};
  if (WIFSIGNALED(status)) return Ended{static_cast<ExitStatus>(128 + WTERMSIG(status)), false};
  return Ended{static_cast<ExitStatus>(WEXITSTATUS(status)), false};
}

}  // namespace

std::expected<ExitStatus, SystemError> run_program(std::string_view program, const std::vector<std::string>& args,
                                                   const EndingPlan& ending,
                                                   std::span<const EnvironmentEntry> extra_environment,
                                                   ChildOutput output) {
  const bool subreaper = become_subreaper();
  SignalEvents events;
  if (auto started = events.start(); !started) return std::unexpected(started.error());
  TerminalLoan terminal;
  const ChildSetup setup{.terminal = terminal.fd(), .out = output == ChildOutput::our_error ? STDERR_FILENO : -1};
  GroupGuard guard(ending);
  auto pid = spawn(program, args, setup, extra_environment, events);
  if (!pid) return std::unexpected(pid.error());
  guard.watch(*pid);
  auto ended = wait_for(Child{*pid, ending, subreaper}, events, &terminal, {}, guard);
  if (!ended) return std::unexpected(ended.error());
  return ended->status;
}

std::expected<CapturedRun, SystemError> run_program_captured(std::string_view program,
                                                             const std::vector<std::string>& args,
                                                             const EndingPlan& ending,
                                                             std::span<const EnvironmentEntry> extra_environment) {
  const bool subreaper = become_subreaper();
  GroupGuard guard(ending);
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());
  auto& [out_read, out_write] = *out_pipe;
  auto& [err_read, err_write] = *err_pipe;
  UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null.get() < 0) return std::unexpected(last_os_error());

  // The child does not get the terminal: its input is empty and its output ours to read, and
  // we keep the terminal for the prompt that follows. A Ctrl+C there reaches us alone, and we
  // end the child as for any termination signal.
  SignalEvents events;
  if (auto started = events.start(); !started) return std::unexpected(started.error());
  auto pid = spawn(program, args, ChildSetup{.in = null.get(), .out = out_write.get(), .err = err_write.get()},
                   extra_environment, events);
  // Our copies of the child's ends must go now, or we would never see the end of the output.
  out_write.reset();
  err_write.reset();
  null.reset();
  if (!pid) return std::unexpected(pid.error());
  guard.watch(*pid);

  CapturedRun run;
  std::array<Capture, 2> captures{{{std::move(out_read), &run.out}, {std::move(err_read), &run.err}}};
  auto ended = wait_for(Child{*pid, ending, subreaper}, events, nullptr, captures, guard);
  if (!ended) return std::unexpected(ended.error());
  run.status = ended->status;
  run.interrupted = ended->interrupted;
  return run;
}

}  // namespace corvel::platform
