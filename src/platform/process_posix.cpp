#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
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

// Spawn attributes for every child: all signals unblocked, and SIGPIPE back at its default
// action, since we ignore it ourselves and an ignored signal would survive exec.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ok_ = ::posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ok_ = ::posix_spawnattr_setsigmask(&attr_, &empty) == 0 &&
          ::posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
          ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// Our environment with `extra` added, each replacing ours of its name: entries point into
// `environ` and into `owned`.
std::vector<char*> child_environment(std::span<const EnvironmentEntry> extra, std::vector<std::string>& owned) {
  std::vector<char*> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool replaced = false;
    for (const EnvironmentEntry& added : extra) {
      replaced = replaced || (text.starts_with(added.name) && text.substr(added.name.size()).starts_with('='));
    }
    if (!replaced) entries.push_back(*entry);
  }
  owned.reserve(extra.size());
  for (const EnvironmentEntry& added : extra) {
    owned.push_back(std::string(added.name) + "=" + std::string(added.value));
    entries.push_back(owned.back().data());
  }
  entries.push_back(nullptr);
  return entries;
}

// Start `program` with `args`. `actions` may be null for a child that inherits our streams.
std::expected<pid_t, SystemError> spawn(std::string_view program, const std::vector<std::string>& args,
                                        const posix_spawn_file_actions_t* actions,
                                        std::span<const EnvironmentEntry> extra_environment = {}) {
  auto path = find_program(program);
  if (!path) return std::unexpected(path.error());

  std::string arg0(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(arg0.data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  if (!attributes.ok()) return std::unexpected(SystemError::os(ENOMEM));
  pid_t pid = 0;
  // posix_spawn reports its failure as the return value; errno is not meaningful.
  std::vector<std::string> owned;
  std::vector<char*> environment;
  if (!extra_environment.empty()) environment = child_environment(extra_environment, owned);
  int rc = ::posix_spawnp(&pid, path->c_str(), actions, attributes.get(), argv.data(),
                          extra_environment.empty() ? environ : environment.data());
  if (rc != 0) return std::unexpected(SystemError::os(rc));
  return pid;
}

// The child that caught termination signals are passed on to; 0 while there is none.
volatile std::sig_atomic_t relay_target = 0;
static_assert(sizeof(pid_t) <= sizeof(std::sig_atomic_t), "a process id fits the relay's target");

constexpr std::array<int, 3> RELAYED_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

sigset_t relayed_set() {
  sigset_t relayed;
  sigemptyset(&relayed);
  for (int signal : RELAYED_SIGNALS) sigaddset(&relayed, signal);
  return relayed;
}

// Whether our process group is the foreground group of the terminal on a standard stream.
bool in_terminal_foreground() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    pid_t foreground = ::tcgetpgrp(fd);
    if (foreground != -1) return foreground == ::getpgrp();
  }
  return false;
}

// Whether a terminal sent the signal that `info` describes. A terminal signals its whole
// foreground process group, R included, so passing such a signal on would deliver it twice.
bool sent_by_terminal(const siginfo_t& info) {
  if (info.si_code == SI_USER || info.si_code == SI_QUEUE) return false;
#ifdef SI_TKILL
  if (info.si_code == SI_TKILL) return false;
#endif
#ifdef SI_KERNEL
  // Linux marks the signals of its terminal driver this way.
  if (info.si_code == SI_KERNEL) return true;
#endif
  if (info.si_pid != 0) return false;
  // Where the origin is not marked, a signal that reaches us while we are in the terminal's
  // foreground is taken to come from the terminal.
  return in_terminal_foreground();
}

// Only async-signal-safe calls here.
void relay_signal(int signal, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  const pid_t target = relay_target;
  if (target > 0 && (info == nullptr || !sent_by_terminal(*info))) ::kill(target, signal);
  errno = saved_errno;
}

// While a child runs, the termination signals that reach us are passed on to it, so that R
// never outlives us, and we go on waiting for it to end as it decides. Signals that were
// ignored when we started stay ignored, in us and in the child (as under nohup). The signals
// are blocked from construction until relay_to names the child, and again after stop, so
// none is lost in between: the destructor lets them through to our former dispositions.
class SignalRelay {
 public:
  SignalRelay() {
    const sigset_t relayed = relayed_set();
    ::sigprocmask(SIG_BLOCK, &relayed, &saved_mask_);
    struct sigaction relay {};
    relay.sa_sigaction = relay_signal;
    relay.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&relay.sa_mask);
    for (std::size_t i = 0; i < RELAYED_SIGNALS.size(); ++i) {
      struct sigaction& saved = saved_actions_[i];
      caught_[i] = ::sigaction(RELAYED_SIGNALS[i], nullptr, &saved) == 0 && saved.sa_handler != SIG_IGN &&
                   ::sigaction(RELAYED_SIGNALS[i], &relay, nullptr) == 0;
    }
  }
  ~SignalRelay() {
    stop();
    ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  // Pass signals on to `child` from now on, those that came meanwhile first.
  void relay_to(pid_t child) {
    relay_target = child;
    const sigset_t relayed = relayed_set();
    ::sigprocmask(SIG_UNBLOCK, &relayed, nullptr);
  }

  // Stop passing signals on, before the child's process id is released.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    const sigset_t relayed = relayed_set();
    ::sigprocmask(SIG_BLOCK, &relayed, nullptr);
    relay_target = 0;
    for (std::size_t i = 0; i < RELAYED_SIGNALS.size(); ++i) {
      if (caught_[i]) ::sigaction(RELAYED_SIGNALS[i], &saved_actions_[i], nullptr);
    }
  }

 private:
  sigset_t saved_mask_{};
  std::array<struct sigaction, RELAYED_SIGNALS.size()> saved_actions_{};
  std::array<bool, RELAYED_SIGNALS.size()> caught_{};
  bool stopped_ = false;
};

// Wait for `pid` to end and release it; `relay` stops just before the release, so that it can
// never signal a process that has taken over the id.
std::expected<ExitStatus, SystemError> wait_for(pid_t pid, SignalRelay& relay) {
  siginfo_t ended{};
  // Wait without reaping; where that is not supported, waitpid below does the waiting.
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) == -1 && errno == EINTR) {
  }
  relay.stop();
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return std::unexpected(last_os_error());
  }
  if (WIFSIGNALED(status)) return static_cast<ExitStatus>(128 + WTERMSIG(status));
  return static_cast<ExitStatus>(WEXITSTATUS(status));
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
  if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0) {
    return std::unexpected(last_os_error());
  }
  return std::pair{std::move(read_end), std::move(write_end)};
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
#endif
}

// File actions for a captured child: /dev/null as standard input, the pipes' write ends as
// standard output and standard error.
class CaptureActions {
 public:
  CaptureActions(int out_fd, int err_fd) {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    if (!ok_) return;
    ok_ = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
          ::posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO) == 0 &&
          ::posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO) == 0;
  }
  ~CaptureActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  CaptureActions(const CaptureActions&) = delete;
  CaptureActions& operator=(const CaptureActions&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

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
      if (n > 0) {
        streams[i].second->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        streams[i].first->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return std::unexpected(last_os_error());
      }
    }
  }
  return {};
}

}  // namespace

std::expected<ExitStatus, SystemError> run_program(std::string_view program, const std::vector<std::string>& args,
                                                   std::span<const EnvironmentEntry> extra_environment) {
  SignalRelay relay;
  auto pid = spawn(program, args, nullptr, extra_environment);
  if (!pid) return std::unexpected(pid.error());
  relay.relay_to(*pid);
  return wait_for(*pid, relay);
}

std::expected<CapturedRun, SystemError> run_program_captured(std::string_view program,
                                                             const std::vector<std::string>& args) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());
  auto& [out_read, out_write] = *out_pipe;
  auto& [err_read, err_write] = *err_pipe;

  SignalRelay relay;
  std::expected<pid_t, SystemError> pid = std::unexpected(SystemError::os(ENOMEM));
  {
    CaptureActions actions(out_write.get(), err_write.get());
    if (!actions.ok()) return std::unexpected(SystemError::os(ENOMEM));
    pid = spawn(program, args, actions.get());
  }
  // Our copies of the child's ends must go now, or we would never see the end of the output.
  out_write.reset();
  err_write.reset();
  if (!pid) return std::unexpected(pid.error());
  relay.relay_to(*pid);

  CapturedRun run;
  auto drained = drain(out_read, run.out, err_read, run.err);
  // Reap the child even when reading failed; with our read ends closed it can't block on us.
  out_read.reset();
  err_read.reset();
  auto status = wait_for(*pid, relay);
  if (!drained) return std::unexpected(drained.error());
  if (!status) return std::unexpected(status.error());
  run.status = *status;
  return run;
}

}  // namespace corvel::platform
