#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvel::text {

// The number that `digits` writes in ASCII decimal digits, or nothing when it is empty, holds
// any other character (a sign, a space) or does not fit in 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_digits(std::string_view digits);

}  // namespace corvel::text
