#pragma once

#include <string>
#include <string_view>

namespace corvel {

// `text` as an R string literal: backslashes doubled, then a backslash before each double
// quote, all in double quotes. The only way a user's or R's text enters generated R code.
[[nodiscard]] std::string r_string(std::string_view text);

}  // namespace corvel
