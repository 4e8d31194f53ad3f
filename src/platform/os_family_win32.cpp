#include "platform/os_family.hpp"

namespace corvel::platform {

const OsFamily OS_FAMILY = OsFamily::windows;

const bool IS_LINUX = false;

}  // namespace corvel::platform
