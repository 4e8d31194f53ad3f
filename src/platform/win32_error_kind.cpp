#include "platform/system_error.hpp"

// The Win32 classification is plain data, kept apart from <windows.h> so that it builds and
// is tested on every platform. The codes are those of winerror.h; this tool opens no socket,
// so no Winsock code can reach it.
namespace corvel::platform {

ErrorKind win32_error_kind(std::uint32_t code) {
  switch (code) {
    case 2:  // ERROR_FILE_NOT_FOUND
    case 3:  // ERROR_PATH_NOT_FOUND
      return ErrorKind::NotFound;
    case 5:  // ERROR_ACCESS_DENIED
      return ErrorKind::PermissionDenied;
    case 8:   // ERROR_NOT_ENOUGH_MEMORY
    case 14:  // ERROR_OUTOFMEMORY
      return ErrorKind::OutOfMemory;
    case 17:  // ERROR_NOT_SAME_DEVICE
      return ErrorKind::CrossesDevices;
    case 19:  // ERROR_WRITE_PROTECT
      return ErrorKind::ReadOnlyFilesystem;
    case 32:   // ERROR_SHARING_VIOLATION
    case 33:   // ERROR_LOCK_VIOLATION
    case 170:  // ERROR_BUSY
      return ErrorKind::ResourceBusy;
    case 39:   // ERROR_HANDLE_DISK_FULL
    case 112:  // ERROR_DISK_FULL
      return ErrorKind::StorageFull;
    case 50:   // ERROR_NOT_SUPPORTED
    case 120:  // ERROR_CALL_NOT_IMPLEMENTED
      return ErrorKind::Unsupported;
    case 80:   // ERROR_FILE_EXISTS
    case 183:  // ERROR_ALREADY_EXISTS
      return ErrorKind::AlreadyExists;
    case 87:  // ERROR_INVALID_PARAMETER
      return ErrorKind::InvalidInput;
    case 109:  // ERROR_BROKEN_PIPE
    case 232:  // ERROR_NO_DATA: the pipe is being closed
      return ErrorKind::BrokenPipe;
    case 121:   // ERROR_SEM_TIMEOUT
    case 258:   // WAIT_TIMEOUT
    case 995:   // ERROR_OPERATION_ABORTED
    case 1460:  // ERROR_TIMEOUT
      return ErrorKind::TimedOut;
    case 123:  // ERROR_INVALID_NAME
    case 161:  // ERROR_BAD_PATHNAME
    case 206:  // ERROR_FILENAME_EXCED_RANGE
      return ErrorKind::InvalidFilename;
    case 132:  // ERROR_SEEK_ON_DEVICE
      return ErrorKind::NotSeekable;
    case 145:  // ERROR_DIR_NOT_EMPTY
      return ErrorKind::DirectoryNotEmpty;
    case 223:  // ERROR_FILE_TOO_LARGE
      return ErrorKind::FileTooLarge;
    case 267:  // ERROR_DIRECTORY: the directory name is invalid
      return ErrorKind::NotADirectory;
    case 336:  // ERROR_DIRECTORY_NOT_SUPPORTED
      return ErrorKind::IsADirectory;
    case 1113:  // ERROR_NO_UNICODE_TRANSLATION
      return ErrorKind::InvalidData;
    case 1131:  // ERROR_POSSIBLE_DEADLOCK
      return ErrorKind::Deadlock;
    case 1142:  // ERROR_TOO_MANY_LINKS
      return ErrorKind::TooManyLinks;
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
      return ErrorKind::FilesystemQuotaExceeded;
    case 1921:  // ERROR_CANT_RESOLVE_FILENAME
      return ErrorKind::FilesystemLoop;
    default: return ErrorKind::Uncategorized;
  }
}

}  // namespace corvel::platform
