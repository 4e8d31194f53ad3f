#include "platform/os_family.hpp"

namespace corvel::platform {

const OsFamily OS_FAMILY = OsFamily::windows;

}  // namespace corvel::platform
