// What a child is started with: pipes, its program file, its environment; and whole writes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/process_posix.hpp"

extern char** environ;

namespace corvel::platform {

std::expected<void, SystemError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) return std::unexpected(write_zero_error());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::pair<UniqueFd, UniqueFd>, SystemError> make_pipe(bool nonblocking) {
  int fds[2];
#if defined(__APPLE__)
  // macOS has no pipe2; we are single-threaded, so nothing can start a program in between.
  if (::pipe(fds) != 0) return std::unexpected(last_os_error());
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  for (int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::unexpected(last_os_error());
    if (nonblocking && ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return std::unexpected(last_os_error());
  }
  return std::pair{std::move(read_end), std::move(write_end)};
#else
  if (::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0)) != 0) return std::unexpected(last_os_error());
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
#endif
}

namespace {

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

}  // namespace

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

}  // namespace corvel::platform
