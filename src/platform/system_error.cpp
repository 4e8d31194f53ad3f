#include "platform/system_error.hpp"

#include <utility>

#include "text/format.hpp"
#include "text/quote.hpp"

namespace corvel::platform {

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::ConnectionReset: return "ConnectionReset";
    case ErrorKind::BrokenPipe: return "BrokenPipe";
    case ErrorKind::AlreadyExists: return "AlreadyExists";
    case ErrorKind::WouldBlock: return "WouldBlock";
    case ErrorKind::NotADirectory: return "NotADirectory";
    case ErrorKind::IsADirectory: return "IsADirectory";
    case ErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case ErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case ErrorKind::FilesystemLoop: return "FilesystemLoop";
    case ErrorKind::StaleNetworkFileHandle: return "StaleNetworkFileHandle";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::InvalidData: return "InvalidData";
    case ErrorKind::TimedOut: return "TimedOut";
    case ErrorKind::WriteZero: return "WriteZero";
    case ErrorKind::StorageFull: return "StorageFull";
    case ErrorKind::NotSeekable: return "NotSeekable";
    case ErrorKind::FilesystemQuotaExceeded: return "FilesystemQuotaExceeded";
    case ErrorKind::FileTooLarge: return "FileTooLarge";
    case ErrorKind::ResourceBusy: return "ResourceBusy";
    case ErrorKind::ExecutableFileBusy: return "ExecutableFileBusy";
    case ErrorKind::Deadlock: return "Deadlock";
    case ErrorKind::CrossesDevices: return "CrossesDevices";
    case ErrorKind::TooManyLinks: return "TooManyLinks";
    case ErrorKind::InvalidFilename: return "InvalidFilename";
    case ErrorKind::ArgumentListTooLong: return "ArgumentListTooLong";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::Unsupported: return "Unsupported";
    case ErrorKind::OutOfMemory: return "OutOfMemory";
    case ErrorKind::Uncategorized: return "Uncategorized";
  }
  return "Uncategorized";
}

SystemError SystemError::os(std::int32_t code) {
  SystemError error;
  error.form = Form::OsCode;
  error.code = code;
  return error;
}

SystemError SystemError::with_text(ErrorKind kind, std::string text) {
  SystemError error;
  error.form = Form::KindWithText;
  error.kind = kind;
  error.text = std::move(text);
  return error;
}

SystemError write_zero_error() { return SystemError::with_text(ErrorKind::WriteZero, "failed to write whole buffer"); }

SystemError invalid_utf8_error() {
  return SystemError::with_text(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
}

std::string diagnostic_form(const SystemError& error) {
  switch (error.form) {
    case SystemError::Form::OsCode:
      return text::format("Os { code: {}, kind: {}, message: {} }",
                          {std::to_string(error.code), error_kind_name(os_error_kind(error.code)),
                           text::quote_escaped(os_error_message(error.code))});
    case SystemError::Form::KindWithText:
      return text::format("Error { kind: {}, message: {} }",
                          {error_kind_name(error.kind), text::quote_escaped(error.text)});
  }
  return {};
}

}  // namespace corvel::platform
