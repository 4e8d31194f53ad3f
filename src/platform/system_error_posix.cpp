#include <cerrno>
#include <cstring>

#include "platform/system_error.hpp"

namespace corvel::platform {

SystemError last_os_error() { return SystemError::os(errno); }

ErrorKind os_error_kind(std::int32_t code) {
  switch (code) {
    case E2BIG: return ErrorKind::ArgumentListTooLong;
    case EBUSY: return ErrorKind::ResourceBusy;
    // A standard stream may be a socket whose peer has gone.
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case EDEADLK: return ErrorKind::Deadlock;
    case EDQUOT: return ErrorKind::FilesystemQuotaExceeded;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EFBIG: return ErrorKind::FileTooLarge;
    case EINTR: return ErrorKind::Interrupted;
    case EINVAL: return ErrorKind::InvalidInput;
    case EISDIR: return ErrorKind::IsADirectory;
    case ELOOP: return ErrorKind::FilesystemLoop;
    case ENOENT: return ErrorKind::NotFound;
    case ENOMEM: return ErrorKind::OutOfMemory;
    case ENOSPC: return ErrorKind::StorageFull;
    case ENOSYS: return ErrorKind::Unsupported;
    case EMLINK: return ErrorKind::TooManyLinks;
    case ENAMETOOLONG: return ErrorKind::InvalidFilename;
    case ENOTDIR: return ErrorKind::NotADirectory;
    case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EROFS: return ErrorKind::ReadOnlyFilesystem;
    case ESPIPE: return ErrorKind::NotSeekable;
    case ESTALE: return ErrorKind::StaleNetworkFileHandle;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case ETXTBSY: return ErrorKind::ExecutableFileBusy;
    case EXDEV: return ErrorKind::CrossesDevices;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    default: break;
  }
  // EAGAIN and EWOULDBLOCK may be one value or two, so they can't both be case labels.
  if (code == EAGAIN || code == EWOULDBLOCK) return ErrorKind::WouldBlock;
  return ErrorKind::Uncategorized;
}

std::string os_error_message(std::int32_t code) {
  // One thread only, so the static buffer behind strerror is safe here.
  return std::strerror(code);
}

}  // namespace corvel::platform
