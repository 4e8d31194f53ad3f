#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvel {

// Check one value of a git option: OWNER/REPO[/SUBDIR...][@REF], white space around it
// allowed. Gives the trimmed text, or the reason it was refused.
[[nodiscard]] std::expected<std::string, std::string> parse_owner_repo(std::string_view value);

// A git value taken apart.
struct GitValue {
  std::string owner_repo;  // OWNER/REPO, all that the clone URL is built from
  std::string subdir;      // the SUBDIR segments joined with '/'; empty when none
  std::string ref;         // empty when none

  friend bool operator==(const GitValue&, const GitValue&) = default;
};

// Take apart `value`, a text that parse_owner_repo accepted.
[[nodiscard]] GitValue parse_git_value(std::string_view value);

}  // namespace corvel
