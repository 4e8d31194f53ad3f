#pragma once

#include <expected>
#include <string_view>

#include "platform/system_error.hpp"

// Between the portable line buffer of standard output (console.cpp) and the platform files.
namespace corvel::platform {

// Write `bytes` to standard output at once, all of them; a missing stream swallows them.
[[nodiscard]] std::expected<void, SystemError> write_stdout_unbuffered(std::string_view bytes);

}  // namespace corvel::platform
