#pragma once

#include "platform/process.hpp"

namespace corvel {

// How the process ends: R's own status, or one of the tool's below. The platform's type, the
// one that its children end with and that the process ends with.
using platform::ExitStatus;

inline constexpr ExitStatus SUCCESS_STATUS = 0;
// The run failed: R could not be started, nothing was asked, a mirror was not found.
inline constexpr ExitStatus FAILURE_STATUS = 1;
// The command line was refused.
inline constexpr ExitStatus USAGE_ERROR_STATUS = 2;
// The tool itself failed, such as a write to standard output.
inline constexpr ExitStatus INTERNAL_FAILURE_STATUS = 101;

}  // namespace corvel
