#include "platform/os_family.hpp"

namespace corvel::platform {

const OsFamily OS_FAMILY = OsFamily::posix;

#if defined(__linux__)
const bool IS_LINUX = true;
#else
const bool IS_LINUX = false;
#endif

}  // namespace corvel::platform
