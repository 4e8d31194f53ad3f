// Output files on Windows: CreateFileW, WriteFile and MoveFileExW.

#include <algorithm>
#include <string>

#include "platform/output_file.hpp"
#include "platform/windows.hpp"

namespace corvel::platform {

namespace {

std::expected<std::wstring, SystemError> wide_path(std::string_view path) {
  std::optional<std::wstring> wide = wtf8_to_wide(path);
  if (!wide) return std::unexpected(SystemError::os(ERROR_NO_UNICODE_TRANSLATION));
  return *wide;
}

std::expected<void, SystemError> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_os_error());
    if (written == 0) return std::unexpected(write_zero_error());
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

std::string temporary_folder() {
  std::wstring folder(MAX_PATH + 1, L'\0');
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (length == 0 || length > folder.size()) return ".";
  folder.resize(length);
  // Without the separator that GetTempPathW ends it with, as a folder is written elsewhere;
  // a drive's root ("C:\\") keeps it.
  if (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return wide_to_wtf8(folder);
}

// A file in the user's temporary folder is the user's alone already; `access` changes nothing.
std::expected<void, SystemError> create_new_file(std::string_view path, FileAccess /*access*/) {
  auto wide = wide_path(path);
  if (!wide) return std::unexpected(wide.error());
  UniqueHandle file(::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(last_os_error());
  return {};
}

std::expected<void, SystemError> write_file(std::string_view path, std::string_view bytes, WriteMode mode) {
  auto wide = wide_path(path);
  if (!wide) return std::unexpected(wide.error());
  const bool appended = mode == WriteMode::appended;
  UniqueHandle file(::CreateFileW(wide->c_str(), appended ? FILE_APPEND_DATA : GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, appended ? OPEN_EXISTING : CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(last_os_error());
  return write_all(file.get(), bytes);
}

std::expected<void, SystemError> replace_file(std::string_view from, std::string_view to) {
  auto source = wide_path(from);
  if (!source) return std::unexpected(source.error());
  auto target = wide_path(to);
  if (!target) return std::unexpected(target.error());
  // Write-through: the move returns once the file is on the disk under its new name.
  if (!::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected(last_os_error());
  return {};
}

}  // namespace corvel::platform
