#pragma once

namespace corvel::platform {

// The kind of operating system corvel was built for.
enum class OsFamily { posix, windows };

// The family of this build; each platform's own source file defines it.
extern const OsFamily OS_FAMILY;

// Whether this build runs on Linux, where software is built for each distribution.
extern const bool IS_LINUX;

}  // namespace corvel::platform
