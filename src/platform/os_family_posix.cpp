#include "platform/os_family.hpp"

namespace corvel::platform {

const OsFamily OS_FAMILY = OsFamily::posix;

}  // namespace corvel::platform
