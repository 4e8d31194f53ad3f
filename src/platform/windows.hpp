#pragma once

// The one place that includes <windows.h>; Win32 platform files include this instead.

// Windows 7 has every call we make (process attribute lists, file name information).
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>  // CommandLineToArgvW, which WIN32_LEAN_AND_MEAN leaves out

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/windows_text.hpp"

namespace corvel::platform {

// An owned Win32 kernel handle, closed when it goes out of scope. Holds either a valid
// handle or nothing; both null and INVALID_HANDLE_VALUE count as nothing.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] explicit operator bool() const { return is_valid(handle_); }
  void reset(HANDLE handle = nullptr) {
    if (is_valid(handle_)) ::CloseHandle(handle_);
    handle_ = handle;
  }

  [[nodiscard]] static bool is_valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = nullptr;
};

// Our standard handle `which`, or null when the process has none.
[[nodiscard]] inline HANDLE standard_handle(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  return UniqueHandle::is_valid(handle) ? handle : nullptr;
}

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide strings are UTF-16");

// Wide text of the Win32 API as WTF-8 (see wtf8_from_utf16).
[[nodiscard]] inline std::string wide_to_wtf8(std::wstring_view text) {
  return wtf8_from_utf16(std::u16string(text.begin(), text.end()));
}

// UTF-8 or WTF-8 `text` as wide text for the Win32 API; nothing when it is neither.
[[nodiscard]] inline std::optional<std::wstring> wtf8_to_wide(std::string_view text) {
  std::optional<std::u16string> utf16 = utf16_from_wtf8(text);
  if (!utf16) return std::nullopt;
  return std::wstring(utf16->begin(), utf16->end());
}

}  // namespace corvel::platform
