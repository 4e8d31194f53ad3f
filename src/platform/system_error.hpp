#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvel::platform {

// Classes of operating-system failures, named as they appear in error reports.
enum class ErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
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
  UnexpectedEof,
  OutOfMemory,
  InProgress,
  Other,
  Uncategorized,
};

// The identifier of `kind`, such as "NotFound".
[[nodiscard]] std::string_view error_kind_name(ErrorKind kind);

// What a platform facility reported when it failed: an OS error code, a kind with a fixed
// text, or a kind alone.
struct SystemError {
  enum class Form { OsCode, KindWithText, KindOnly };

  Form form = Form::KindOnly;
  std::int32_t code = 0;                      // errno on POSIX, GetLastError() on Windows; only for OsCode
  ErrorKind kind = ErrorKind::Uncategorized;  // for KindWithText and KindOnly
  std::string text;                           // for KindWithText

  [[nodiscard]] static SystemError os(std::int32_t code);
  [[nodiscard]] static SystemError with_text(ErrorKind kind, std::string text);
  [[nodiscard]] static SystemError of_kind(ErrorKind kind);

  friend bool operator==(const SystemError&, const SystemError&) = default;
};

// The error kind that the platform's classification gives OS error `code`.
[[nodiscard]] ErrorKind os_error_kind(std::int32_t code);

// The platform's message text for OS error `code`, as the OS words it.
[[nodiscard]] std::string os_error_message(std::int32_t code);

// Classification of Win32 error codes (GetLastError values); portable so that it is tested
// everywhere.
[[nodiscard]] ErrorKind win32_error_kind(std::uint32_t code);

}  // namespace corvel::platform
