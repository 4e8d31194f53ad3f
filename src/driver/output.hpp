#pragma once

#include <string_view>

namespace corvel {

// Exit status after an internal failure of the tool itself.
inline constexpr int INTERNAL_FAILURE_STATUS = 101;

// Print `text` on standard output; a failed write is an internal failure.
void print_out(std::string_view text);

// End the process with INTERNAL_FAILURE_STATUS after writing `what` to standard error.
[[noreturn]] void fail_internal(std::string_view what);

}  // namespace corvel
