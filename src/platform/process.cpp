#include "platform/process.hpp"

namespace corvel::platform {

SystemError program_not_found() { return SystemError::with_text(ErrorKind::NotFound, "program not found"); }

}  // namespace corvel::platform
