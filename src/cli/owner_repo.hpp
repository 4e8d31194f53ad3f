#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli/request.hpp"

namespace corvel {

// One value of `host`'s option, OWNER/REPO[/SUBDIR...][@REF] with white space around it
// allowed, taken apart; or the reason it was refused.
[[nodiscard]] std::expected<GitSource, std::string> parse_git_source(const GitHost& host, std::string_view value);

// One value of --git, URL[@REF] with white space around it allowed, taken apart; or the
// reason it was refused. URL is https://, ssh://, file:/// or USER@HOST:PATH; a path segment
// ending in .git, followed by more, ends the repository and starts the subfolder. Every part
// holds only characters that are inert to a shell.
[[nodiscard]] std::expected<GitSource, std::string> parse_git_url(std::string_view value);

}  // namespace corvel
