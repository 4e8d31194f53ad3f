#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli/request.hpp"

namespace corvel {

// One value of `host`'s option, OWNER/REPO[/SUBDIR...][@REF] with white space around it
// allowed, taken apart; or the reason it was refused.
[[nodiscard]] std::expected<GitSource, std::string> parse_git_source(const GitHost& host, std::string_view value);

}  // namespace corvel
