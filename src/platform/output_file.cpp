#include "platform/output_file.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

namespace corvel::platform {

namespace {

// Through char8_t, so that Windows reads the UTF-8 text as such and not in the ANSI code page.
std::filesystem::path native_path(std::string_view path) { return {std::u8string(path.begin(), path.end())}; }

std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// The paths, and the folders whose entries, stand for descriptors of a process on POSIX
// systems (Linux and macOS have /dev/fd; Linux also /proc).
constexpr std::array<std::string_view, 3> DESCRIPTOR_PATHS = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
constexpr std::array<std::string_view, 3> DESCRIPTOR_FOLDERS = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"};
constexpr std::string_view PROCESSES = "/proc/";
constexpr std::string_view FD_FOLDER = "/fd/";
constexpr std::string_view STANDARD_OUTPUT_NUMBER = "1";

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool names_open_descriptor(std::string_view path, OsFamily family) {
  if (family != OsFamily::posix) return false;
  for (std::string_view exact : DESCRIPTOR_PATHS)
    if (path == exact) return true;
  for (std::string_view folder : DESCRIPTOR_FOLDERS)
    if (path.starts_with(folder) && is_digits(path.substr(folder.size()))) return true;
  // /proc/PID/fd/N
  if (!path.starts_with(PROCESSES)) return false;
  const std::string_view rest = path.substr(PROCESSES.size());
  const std::size_t fd = rest.find(FD_FOLDER);
  return fd != std::string_view::npos && is_digits(rest.substr(0, fd)) && is_digits(rest.substr(fd + FD_FOLDER.size()));
}

bool names_standard_output(std::string_view path, OsFamily family) {
  if (family != OsFamily::posix) return false;
  if (path == DESCRIPTOR_PATHS[1]) return true;
  for (std::string_view folder : DESCRIPTOR_FOLDERS)
    if (path.starts_with(folder) && path.substr(folder.size()) == STANDARD_OUTPUT_NUMBER) return true;
  return false;
}

OutputTarget output_target(std::string_view path) {
  if (names_open_descriptor(path, OS_FAMILY)) return {OutputKind::in_place, std::string(path), {}};
  const std::filesystem::path native = native_path(path);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(native, error);
  const bool missing = (error && status.type() == std::filesystem::file_type::not_found) ||
                       status.type() == std::filesystem::file_type::not_found;
  if (!missing && (error || !std::filesystem::is_regular_file(status)))
    return {OutputKind::in_place, std::string(path), {}};
  // A link to a regular file is followed to it; a link that leads nowhere is replaced.
  std::filesystem::path file = native;
  if (!missing) {
    std::filesystem::path resolved = std::filesystem::canonical(native, error);
    if (!error) file = std::move(resolved);
  }
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  return {OutputKind::replaced, utf8_path(file), utf8_path(folder)};
}

std::expected<std::string, SystemError> create_unique_file(std::string_view folder, std::string_view stem) {
  const bool temporary = folder.empty();
  const std::filesystem::path base = native_path(temporary ? temporary_folder() : std::string(folder));
  const FileAccess access = temporary ? FileAccess::ours_alone : FileAccess::usual;
  std::random_device source;
  std::mt19937_64 random(std::uint64_t{source()} << 32 | source());
  constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // A name taken by someone else is tried again with another; a few tries tell of something
  // else wrong.
  SystemError last = SystemError::with_text(ErrorKind::AlreadyExists, "no free name");
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name(stem);
    for (int i = 0; i < 12; ++i) name += DIGITS[random() % (sizeof DIGITS - 1)];
    const std::string path = utf8_path(base / native_path(name));
    auto created = create_new_file(path, access);
    if (created) return path;
    last = created.error();
    const bool taken = last.form == SystemError::Form::OsCode ? os_error_kind(last.code) == ErrorKind::AlreadyExists
                                                              : last.kind == ErrorKind::AlreadyExists;
    if (!taken) break;
  }
  return std::unexpected(last);
}

void remove_file(std::string_view path) {
  std::error_code ignored;
  std::filesystem::remove(native_path(path), ignored);
}

}  // namespace corvel::platform
