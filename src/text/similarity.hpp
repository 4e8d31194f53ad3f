#pragma once

#include <string_view>

namespace corvel::text {

// The Jaro–Winkler similarity of `a` and `b`, taken as sequences of Unicode scalar values:
// 1.0 for equal texts, 0.0 when nothing matches. The prefix bonus (0.1 per common leading
// character, at most 4) applies only above a Jaro similarity of 0.7.
[[nodiscard]] double jaro_winkler(std::u32string_view a, std::u32string_view b);

}  // namespace corvel::text
