#include "platform/file_kind.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace corvel::platform {

FileKind file_kind(std::string_view path) {
  // Through char8_t, so that Windows reads the UTF-8 text as such and not in the ANSI code page.
  const std::filesystem::path native(std::u8string(path.begin(), path.end()));
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(native, error);
  if (error) return FileKind::missing;
  if (std::filesystem::is_directory(status)) return FileKind::folder;
  if (std::filesystem::exists(status)) return FileKind::file;
  return FileKind::missing;
}

}  // namespace corvel::platform
