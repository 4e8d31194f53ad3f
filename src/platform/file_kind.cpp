#include "platform/file_kind.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace corvel::platform {

namespace {

// Through char8_t, so that Windows reads the UTF-8 text as such and not in the ANSI code page.
std::filesystem::path native_path(std::string_view path) { return {std::u8string(path.begin(), path.end())}; }

}  // namespace

FileKind file_kind(std::string_view path) {
  const std::filesystem::path native = native_path(path);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(native, error);
  if (error) return FileKind::missing;
  if (std::filesystem::is_directory(status)) return FileKind::folder;
  if (std::filesystem::exists(status)) return FileKind::file;
  return FileKind::missing;
}

bool same_file(std::string_view a, std::string_view b) {
  std::error_code error;
  const bool same = std::filesystem::equivalent(native_path(a), native_path(b), error);
  return !error && same;
}

std::optional<std::string> read_text_file(std::string_view path, std::size_t limit) {
  // Only a regular file: a FIFO or a device would block the read or never end.
  std::error_code error;
  const std::filesystem::path native = native_path(path);
  if (!std::filesystem::is_regular_file(native, error) || error) return std::nullopt;
  std::ifstream file(native, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (text.size() > limit) return std::nullopt;
  }
  if (file.bad()) return std::nullopt;
  return text;
}

}  // namespace corvel::platform
