#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "driver/run_error.hpp"

namespace corvel {

// Ask R for its CRAN mirrors, list those that match `country` and pick one, by itself or by
// asking on a terminal; returns the chosen mirror's URL.
[[nodiscard]] std::expected<std::string, RunError> choose_mirror(std::string_view country);

}  // namespace corvel
