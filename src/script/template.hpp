#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvel {

// `pattern` with each "{}" replaced, left to right, by the next of `values`. R code is full
// of braces, so this deliberately knows no other syntax.
[[nodiscard]] std::string fill_template(std::string_view pattern,
                                        std::initializer_list<std::string_view> values);

}  // namespace corvel
