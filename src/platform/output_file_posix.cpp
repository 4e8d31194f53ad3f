// Output files on POSIX systems: open, write and rename.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/output_file.hpp"
#include "platform/process_posix.hpp"

namespace corvel::platform {

namespace {

constexpr std::string_view DEFAULT_TEMPORARY_FOLDER = "/tmp";

// An open descriptor, closed when it goes out of scope.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  [[nodiscard]] int get() const { return fd_; }

  // Close it, giving what close reports (a file system may report a failed write only then).
  [[nodiscard]] std::expected<void, SystemError> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_os_error());
    return {};
  }

 private:
  int fd_;
};

}  // namespace

std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? std::string(folder) : std::string(DEFAULT_TEMPORARY_FOLDER);
}

std::expected<void, SystemError> create_new_file(std::string_view path, FileAccess access) {
  // O_EXCL fails on anything there, a link included, so nobody can make us write elsewhere.
  const mode_t mode = access == FileAccess::ours_alone ? 0600 : 0666;
  OpenFile file(::open(std::string(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
  if (file.get() < 0) return std::unexpected(last_os_error());
  return file.close();
}

std::expected<void, SystemError> write_file(std::string_view path, std::string_view bytes, WriteMode mode) {
  const int flags = mode == WriteMode::appended ? O_WRONLY | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC;
  // A FIFO's open waits for its reader, as any writer's does.
  OpenFile file(::open(std::string(path).c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666));
  if (file.get() < 0) return std::unexpected(last_os_error());
  if (auto written = write_all(file.get(), bytes); !written) return written;
  return file.close();
}

std::expected<void, SystemError> replace_file(std::string_view from, std::string_view to) {
  const std::string source(from);
  {
    // Its content on the disk before its name: else a crash soon after could leave the new
    // name on an empty file.
    OpenFile file(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return std::unexpected(last_os_error());
    if (::fsync(file.get()) != 0 && errno != EINVAL) return std::unexpected(last_os_error());
  }
  if (::rename(source.c_str(), std::string(to).c_str()) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace corvel::platform
