#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvel::text {

// `pattern` with each "{}" replaced, left to right, by the next of `values`. Messages and R
// code are written as whole templates; R code is full of braces, so this deliberately knows
// no other syntax.
[[nodiscard]] std::string format(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace corvel::text
