#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvel {

// Check one value of a git option: OWNER/REPO, white space around it allowed. Gives the
// trimmed text, or the reason it was refused.
[[nodiscard]] std::expected<std::string, std::string> parse_owner_repo(std::string_view value);

}  // namespace corvel
