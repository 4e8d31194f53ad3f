#include <array>

#include "platform/system_error.hpp"
#include "platform/windows.hpp"

namespace corvel::platform {

SystemError last_os_error() { return SystemError::os(static_cast<std::int32_t>(::GetLastError())); }

ErrorKind os_error_kind(std::int32_t code) { return win32_error_kind(static_cast<std::uint32_t>(code)); }

std::string os_error_message(std::int32_t code) {
  std::array<wchar_t, 2048> buffer{};
  // Without IGNORE_INSERTS a message with %1 in it would read arguments we never pass.
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0,
                       buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
  if (length == 0) {
    DWORD failure = ::GetLastError();
    return "OS error " + std::to_string(code) + " (FormatMessageW failed with error " + std::to_string(failure) + ")";
  }
  // Messages end in a line break, which has no place in a one-line report.
  std::wstring_view message(buffer.data(), length);
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' || message.back() == L'\t'))
    message.remove_suffix(1);
  return wide_to_wtf8(message);
}

}  // namespace corvel::platform
