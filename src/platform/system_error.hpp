#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvel::platform {

// Classes of operating-system failures, named as they appear in error reports. Only classes
// that the calls this tool makes can report are here; a code outside them is Uncategorized,
// and its report still names the code and the OS's text.
enum class ErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionReset,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  FilesystemQuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  OutOfMemory,
  Uncategorized,
};

// The identifier of `kind`, such as "NotFound".
[[nodiscard]] std::string_view error_kind_name(ErrorKind kind);

// What a platform facility reported when it failed: an OS error code, or a kind with a fixed
// text.
struct SystemError {
  enum class Form { OsCode, KindWithText };

  Form form = Form::KindWithText;
  std::int32_t code = 0;                      // errno on POSIX, GetLastError() on Windows; only for OsCode
  ErrorKind kind = ErrorKind::Uncategorized;  // for KindWithText
  std::string text;                           // for KindWithText

  [[nodiscard]] static SystemError os(std::int32_t code);
  [[nodiscard]] static SystemError with_text(ErrorKind kind, std::string text);

  friend bool operator==(const SystemError&, const SystemError&) = default;
};

// The error of a write that the OS accepted without taking any of the bytes.
[[nodiscard]] SystemError write_zero_error();

// The error of input that is not valid UTF-8.
[[nodiscard]] SystemError invalid_utf8_error();

// The OS error that the platform's last failed call left (errno, or GetLastError()).
[[nodiscard]] SystemError last_os_error();

// The error kind that the platform's classification gives OS error `code`.
[[nodiscard]] ErrorKind os_error_kind(std::int32_t code);

// The platform's message text for OS error `code`, as the OS words it, without a trailing
// line break.
[[nodiscard]] std::string os_error_message(std::int32_t code);

// The one-line structure form of `error` that reports show: `Os { code: C, kind: K, message:
// "T" }`, `Error { kind: K, message: "T" }` or `Kind(K)`, texts quoted as text::quote_escaped
// does.
[[nodiscard]] std::string diagnostic_form(const SystemError& error);

// Classification of Win32 error codes (GetLastError values); portable so that it is tested
// everywhere.
[[nodiscard]] ErrorKind win32_error_kind(std::uint32_t code);

}  // namespace corvel::platform
