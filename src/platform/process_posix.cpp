#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>

#include "platform/process.hpp"

extern char** environ;

namespace corvel::platform {
namespace {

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

// The directories that the program search walks: PATH, or the system's default path when
// PATH is unset. An empty entry means the current directory, as execvp has it.
std::string search_path() {
  if (const char* path = std::getenv("PATH")) return path;
  std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
  if (fallback.empty()) return "/bin:/usr/bin";
  ::confstr(_CS_PATH, fallback.data(), fallback.size());
  fallback.pop_back();  // confstr counts the terminating NUL
  return fallback;
}

// Find `program` the way execvp would: a name with a slash is used as it is; otherwise the
// first executable regular file of that name in a search-path directory. Doing the search
// here (rather than leaving it to posix_spawnp) tells "not on PATH" apart from other ENOENTs,
// such as a script whose interpreter is missing.
std::expected<std::string, SystemError> find_program(std::string_view program) {
  if (program.find('/') != std::string_view::npos) return std::string(program);
  const std::string path = search_path();
  bool found_unusable = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(program);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      found_unusable = true;
    }
    start = end + 1;
  }
  if (found_unusable) return std::unexpected(SystemError::os(EACCES));
  return std::unexpected(program_not_found());
}

// Our environment with `extra` added, each replacing ours of its name; the pointers point
// into `owned`.
std::vector<char*> child_environment(std::span<const EnvironmentEntry> extra, std::vector<std::string>& owned) {
  std::vector<std::string_view> ours;
  for (char** entry = environ; *entry != nullptr; ++entry) ours.emplace_back(*entry);
  owned = merge_environment(ours, extra, EnvironmentNames::exact);
  std::vector<char*> entries;
  entries.reserve(owned.size() + 1);
  for (std::string& entry : owned) entries.push_back(entry.data());
  entries.push_back(nullptr);
  return entries;
}

// A pipe whose two ends are closed on exec; the child gets its end through dup2, which
// clears the flag on the copy.
std::expected<std::pair<UniqueFd, UniqueFd>, SystemError> make_pipe() {
  int fds[2];
#if defined(__APPLE__)
  // macOS has no pipe2; we are single-threaded, so nothing can fork in between.
  if (::pipe(fds) != 0) return std::unexpected(last_os_error());
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0)
    return std::unexpected(last_os_error());
  return std::pair{std::move(read_end), std::move(write_end)};
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
#endif
}

// How a process group is ended once a termination signal has reached us: first interrupted,
// which is R's own way of stopping (an install that is cut short puts back the copy that it
// was replacing, and a command that R waits for is interrupted too), then, if it has not
// ended after a grace, sent SIGTERM, and after another grace SIGKILL. R ignores SIGINT itself
// while it waits for a command, so the interrupt alone may not end an install.
constexpr unsigned GRACE_SECONDS = 2;

constexpr std::array<int, 3> RELAYED_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

// The state that the signal handlers share with the waiting code.
// The child's process group that caught signals are passed on to; 0 while there is none.
volatile std::sig_atomic_t relay_group = 0;
// The first termination signal that reached us while a child ran; 0 while none did.
volatile std::sig_atomic_t relay_received = 0;
// 0 before the group was interrupted, 1 while the first grace runs, 2 while the second runs.
volatile std::sig_atomic_t relay_step = 0;
static_assert(sizeof(pid_t) <= sizeof(std::sig_atomic_t), "a process id fits the relay's target");

// The relayed signals and SIGALRM, which times the grace.
sigset_t handled_set() {
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal : RELAYED_SIGNALS) sigaddset(&handled, signal);
  sigaddset(&handled, SIGALRM);
  return handled;
}

// Send `signal` to process group `group`, and SIGCONT after it: a stopped process would hold
// the signal until it is continued. Async-signal-safe.
void signal_group(pid_t group, int signal) {
  ::kill(-group, signal);
  if (signal != SIGKILL) ::kill(-group, SIGCONT);
}

// Only async-signal-safe calls here and in escalate_signal.
void relay_signal(int signal) {
  const int saved_errno = errno;
  if (relay_received == 0) relay_received = signal;
  const pid_t group = relay_group;
  if (group > 0 && relay_step == 0) {
    relay_step = 1;
    signal_group(group, SIGINT);
    ::alarm(GRACE_SECONDS);
  }
  errno = saved_errno;
}

void escalate_signal(int /*signal*/) {
  const int saved_errno = errno;
  const pid_t group = relay_group;
  if (group > 0 && relay_step == 1) {
    relay_step = 2;
    signal_group(group, SIGTERM);
    ::alarm(GRACE_SECONDS);
  } else if (group > 0) {
    signal_group(group, SIGKILL);
  }
  errno = saved_errno;
}

// While a child runs, a termination signal that reaches us ends its whole process group as
// GRACE_SECONDS describes, so that neither R nor anything it started outlives us. We go on
// waiting for the child to end. Signals that were ignored when we started stay ignored, in us and in
// the child (as under nohup). The signals are blocked from construction until relay_to names
// the child, and again after stop, so none is lost in between: the destructor lets them
// through to our former dispositions.
class SignalRelay {
 public:
  SignalRelay() {
    const sigset_t handled = handled_set();
    ::sigprocmask(SIG_BLOCK, &handled, &saved_mask_);
    struct sigaction relay {};
    relay.sa_handler = relay_signal;
    relay.sa_flags = SA_RESTART;
    // The handlers share their state: none may interrupt another.
    relay.sa_mask = handled;
    for (std::size_t i = 0; i < RELAYED_SIGNALS.size(); ++i) {
      struct sigaction& saved = saved_actions_[i];
      caught_[i] = ::sigaction(RELAYED_SIGNALS[i], nullptr, &saved) == 0 && saved.sa_handler != SIG_IGN &&
                   ::sigaction(RELAYED_SIGNALS[i], &relay, nullptr) == 0;
    }
    struct sigaction escalate {};
    escalate.sa_handler = escalate_signal;
    escalate.sa_flags = SA_RESTART;
    escalate.sa_mask = handled;
    alarm_caught_ = ::sigaction(SIGALRM, &escalate, &saved_alarm_) == 0;
  }
  ~SignalRelay() {
    stop();
    ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  // Pass signals on to the process group `group` from now on, those that came meanwhile first.
  void relay_to(pid_t group) {
    relay_group = group;
    const sigset_t handled = handled_set();
    ::sigprocmask(SIG_UNBLOCK, &handled, nullptr);
  }

  // Stop passing signals on, before the child's process id is released.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    const sigset_t handled = handled_set();
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    ::alarm(0);
    received_ = relay_received;
    relay_group = 0;
    relay_received = 0;
    relay_step = 0;
    for (std::size_t i = 0; i < RELAYED_SIGNALS.size(); ++i)
      if (caught_[i]) ::sigaction(RELAYED_SIGNALS[i], &saved_actions_[i], nullptr);
    if (alarm_caught_) ::sigaction(SIGALRM, &saved_alarm_, nullptr);
  }

  // The first signal that was passed on before stop, or 0.
  [[nodiscard]] int received() const { return received_; }

 private:
  sigset_t saved_mask_{};
  std::array<struct sigaction, RELAYED_SIGNALS.size()> saved_actions_{};
  std::array<bool, RELAYED_SIGNALS.size()> caught_{};
  struct sigaction saved_alarm_ {};
  bool alarm_caught_ = false;
  bool stopped_ = false;
  int received_ = 0;
};

// Make `group` the foreground process group of the terminal `fd`. A process outside the
// foreground group that does this is sent SIGTTOU unless it blocks it, as a shell does.
// Async-signal-safe.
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

  // The terminal to hand to the child's group, or -1 for none.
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

// What the child does with its standard streams and the terminal.
struct ChildSetup {
  int terminal = -1;  // the terminal to make the child's group the foreground of, or -1
  int in = -1;        // descriptors to become standard input, output and error; -1 keeps ours
  int out = -1;
  int err = -1;
};

// The forked child, on its way to exec `path`: only async-signal-safe calls. A failure is
// written as an errno value to `report_fd`.
[[noreturn]] void start_child(const char* path, char* const* argv, char* const* envp, const ChildSetup& setup,
                              int report_fd, [[maybe_unused]] pid_t parent) {
  // A process group of its own, so that signals can reach everything R starts, and so that
  // a terminal's signals reach it directly once it holds the terminal. The parent reads the
  // report pipe until exec, so both are in place before it goes on.
  ::setpgid(0, 0);
  if (setup.terminal >= 0) hand_terminal(setup.terminal, ::getpid());
#ifdef __linux__
  // Should we die without ending R ourselves (SIGKILL), the kernel ends it at once.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
#endif
  const std::array<std::pair<int, int>, 3> streams{
      {{setup.in, STDIN_FILENO}, {setup.out, STDOUT_FILENO}, {setup.err, STDERR_FILENO}}};
  bool ok = true;
  for (auto [from, to] : streams) ok = ok && (from < 0 || ::dup2(from, to) != -1);
  // Our handlers would not survive exec anyway, but must not run before it; SIGPIPE, which we
  // ignore, goes back to its default, since an ignored signal would survive exec. Signals
  // that were ignored when we started stay ignored.
  struct sigaction action {};
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGPIPE}) {
    if (::sigaction(signal, nullptr, &action) != 0) continue;
    if (signal != SIGPIPE && action.sa_handler == SIG_IGN) continue;
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  if (ok) ::execve(path, argv, envp);
  const int error = errno;
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Start `program` with `args` in a process group of its own, set up as `setup` says.
std::expected<pid_t, SystemError> spawn(std::string_view program, const std::vector<std::string>& args,
                                        const ChildSetup& setup,
                                        std::span<const EnvironmentEntry> extra_environment = {}) {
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

  // The child reports a failed exec here; the pipe closes on a successful one.
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  auto& [report_read, report_write] = *report;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == -1) return std::unexpected(last_os_error());
  if (pid == 0) start_child(path->c_str(), argv.data(), envp, setup, report_write.get(), parent);
  report_write.reset();
  int error = 0;
  ssize_t n = 0;
  while ((n = ::read(report_read.get(), &error, sizeof error)) == -1 && errno == EINTR) {
  }
  if (n <= 0) return pid;
  while (::waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
  }
  return std::unexpected(SystemError::os(n == sizeof error ? error : EIO));
}

// A helper process that ends the child's process group should we die without doing so
// ourselves (SIGKILL, a crash): it waits for a byte from us, and end of input without one
// means that we are gone. Async-signal-safe calls only, as in any forked child.
[[noreturn]] void guard_group(int from_parent, pid_t group) {
  // The signals of our own process group (a kill of our job, a Ctrl+C while we hold the
  // terminal) are ours to pass on; the guard only stands in when we can't.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGALRM})
    ::sigaction(signal, &ignore, nullptr);
  // Holding our standard streams open would keep a pipe that we write to from ending.
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0)
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::dup2(null, fd);
  char byte = 0;
  ssize_t n = 0;
  while ((n = ::read(from_parent, &byte, 1)) == -1 && errno == EINTR) {
  }
  if (n != 1) {
    // As GRACE_SECONDS describes; the group is gone once kill finds nobody to signal.
    const struct timespec tick { 0, 100'000'000 };
    for (int signal : {SIGINT, SIGTERM}) {
      signal_group(group, signal);
      for (unsigned i = 0; i < GRACE_SECONDS * 10 && ::kill(-group, 0) == 0; ++i) ::nanosleep(&tick, nullptr);
    }
    ::kill(-group, SIGKILL);
  }
  ::_exit(0);
}

// The guard of a child's process group while it runs. Start it once our copies of the
// child's pipe ends are closed, or it would hold them open.
class GroupGuard {
 public:
  explicit GroupGuard(pid_t group) {
    auto channel = make_pipe();
    if (!channel) return;  // without a guard, R lives on only if we are killed outright
    auto& [read_end, write_end] = *channel;
    pid_ = ::fork();
    if (pid_ == 0) {
      write_end.reset();
      guard_group(read_end.get(), group);
    }
    if (pid_ > 0) to_guard_ = std::move(write_end);
  }
  ~GroupGuard() {
    if (pid_ <= 0) return;
    const char done = 1;
    while (::write(to_guard_.get(), &done, 1) == -1 && errno == EINTR) {
    }
    to_guard_.reset();
    while (::waitpid(pid_, nullptr, 0) == -1 && errno == EINTR) {
    }
  }
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;

 private:
  UniqueFd to_guard_;
  pid_t pid_ = -1;
};

// R's group was stopped (Ctrl+Z at the terminal, or a read from a terminal that it does not
// hold): stop ourselves too, so that our shell sees the job stop, and when we are continued,
// continue the group, in the terminal's foreground again if we are in it.
void follow_stop(pid_t group, TerminalLoan* terminal) {
  if (terminal != nullptr) terminal->take_back();
  ::raise(SIGTSTP);  // stops us unless ignored, as in an orphaned process group
  if (terminal != nullptr) terminal->lend(group);
  ::kill(-group, SIGCONT);
}

// Wait for `pid`, the leader of its own process group, to end and release it; `relay` stops
// just before the release, so that it can never signal a group that has taken over the id.
// When a signal was passed on, whatever of the group still runs is ended before the release,
// and the status is 128 plus that signal's number, however the child ended.
std::expected<ExitStatus, SystemError> wait_for(pid_t pid, SignalRelay& relay, TerminalLoan* terminal) {
  while (true) {
    siginfo_t event{};
    // Wait without reaping; where that is not supported, waitpid below does the waiting.
    if (::waitid(P_PID, static_cast<id_t>(pid), &event, WEXITED | WSTOPPED | WNOWAIT) == -1) {
      if (errno == EINTR) continue;
      break;
    }
    if (event.si_code != CLD_STOPPED) break;
    siginfo_t stop{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &stop, WSTOPPED) == -1 && errno == EINTR) {
    }
    follow_stop(pid, terminal);
  }
  relay.stop();
  if (relay.received() != 0) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1)
    if (errno != EINTR) return std::unexpected(last_os_error());
  if (terminal != nullptr) terminal->take_back();
  if (relay.received() != 0) return static_cast<ExitStatus>(128 + relay.received());
  if (WIFSIGNALED(status)) return static_cast<ExitStatus>(128 + WTERMSIG(status));
  return static_cast<ExitStatus>(WEXITSTATUS(status));
}

// Read both pipes to their end at the same time, so the child never stalls on a full one.
std::expected<void, SystemError> drain(UniqueFd& out_fd, std::string& out, UniqueFd& err_fd, std::string& err) {
  std::array<std::pair<UniqueFd*, std::string*>, 2> streams{{{&out_fd, &out}, {&err_fd, &err}}};
  std::array<char, 65536> buffer{};
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    std::array<pollfd, 2> fds{};
    for (std::size_t i = 0; i < streams.size(); ++i) {
      fds[i].fd = streams[i].first->get();  // a negative fd is skipped by poll
      fds[i].events = POLLIN;
    }
    if (::poll(fds.data(), fds.size(), -1) == -1) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0)
        streams[i].second->append(buffer.data(), static_cast<std::size_t>(n));
      else if (n == 0)
        streams[i].first->reset();
      else if (errno != EINTR && errno != EAGAIN)
        return std::unexpected(last_os_error());
    }
  }
  return {};
}

}  // namespace

std::expected<ExitStatus, SystemError> run_program(std::string_view program, const std::vector<std::string>& args,
                                                   std::span<const EnvironmentEntry> extra_environment) {
  SignalRelay relay;
  TerminalLoan terminal;
  auto pid = spawn(program, args, ChildSetup{.terminal = terminal.fd()}, extra_environment);
  if (!pid) return std::unexpected(pid.error());
  GroupGuard guard(*pid);
  relay.relay_to(*pid);
  return wait_for(*pid, relay, &terminal);
}

std::expected<CapturedRun, SystemError> run_program_captured(std::string_view program,
                                                             const std::vector<std::string>& args,
                                                             std::span<const EnvironmentEntry> extra_environment) {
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
  // pass it on.
  SignalRelay relay;
  auto pid = spawn(program, args, ChildSetup{.in = null.get(), .out = out_write.get(), .err = err_write.get()},
                   extra_environment);
  // Our copies of the child's ends must go now, or we would never see the end of the output.
  out_write.reset();
  err_write.reset();
  null.reset();
  if (!pid) return std::unexpected(pid.error());
  GroupGuard guard(*pid);
  relay.relay_to(*pid);

  CapturedRun run;
  auto drained = drain(out_read, run.out, err_read, run.err);
  // Reap the child even when reading failed; with our read ends closed it can't block on us.
  out_read.reset();
  err_read.reset();
  auto status = wait_for(*pid, relay, nullptr);
  if (!drained) return std::unexpected(drained.error());
  if (!status) return std::unexpected(status.error());
  run.status = *status;
  return run;
}

}  // namespace corvel::platform
