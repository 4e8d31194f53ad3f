#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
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

// Start `program` with `args`. `actions` may be null for a child that inherits our streams.
std::expected<pid_t, SystemError> spawn(std::string_view program, const std::vector<std::string>& args,
                                        const posix_spawn_file_actions_t* actions) {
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
  int rc = ::posix_spawnp(&pid, path->c_str(), actions, attributes.get(), argv.data(), environ);
  if (rc != 0) return std::unexpected(SystemError::os(rc));
  return pid;
}

std::expected<ExitStatus, SystemError> wait_for(pid_t pid) {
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

std::expected<ExitStatus, SystemError> run_program(std::string_view program, const std::vector<std::string>& args) {
  auto pid = spawn(program, args, nullptr);
  if (!pid) return std::unexpected(pid.error());
  return wait_for(*pid);
}

std::expected<CapturedRun, SystemError> run_program_captured(std::string_view program,
                                                             const std::vector<std::string>& args) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());
  auto& [out_read, out_write] = *out_pipe;
  auto& [err_read, err_write] = *err_pipe;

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

  CapturedRun run;
  auto drained = drain(out_read, run.out, err_read, run.err);
  // Reap the child even when reading failed; with our read ends closed it can't block on us.
  out_read.reset();
  err_read.reset();
  auto status = wait_for(*pid);
  if (!drained) return std::unexpected(drained.error());
  if (!status) return std::unexpected(status.error());
  run.status = *status;
  return run;
}

}  // namespace corvel::platform
