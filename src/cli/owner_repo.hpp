#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/request.hpp"

namespace corvel {

// One value of `host`'s option, OWNER/REPO[/SUBDIR...][@REF] with white space around it
// allowed, taken apart; or the reason it was refused.
[[nodiscard]] std::expected<GitSource, std::string> parse_git_source(const GitHost& host, std::string_view value);

// One value of --git, URL[@REF] with white space around it allowed, taken apart; or the
// reason it was refused. URL is https://, ssh://, file:/// or USER@HOST:PATH; a path segment
// ending in .git, followed by more, ends the repository and starts the subfolder. Every part
// holds only characters that are inert to a shell, but for the user information of an https
// URL, which goes into the source's credentials and never reaches a command line. An ssh URL
// with a password is refused: git would hand it to ssh on its command line.
[[nodiscard]] std::expected<GitSource, std::string> parse_git_url(std::string_view value);

// What corvel shows in place of the credentials of a URL.
inline constexpr std::string_view HIDDEN_CREDENTIALS = "***";

// The user information of every URL in `text`, the USER:TOKEN of "scheme://USER:TOKEN@host/",
// in order.
[[nodiscard]] std::vector<std::string> url_credentials(std::string_view text);

// `text`, a message about values that held `credentials` (from url_credentials), with
// HIDDEN_CREDENTIALS in place of each of them where an '@' follows it. Only those are replaced:
// corvel's own texts, such as "ssh://[USER@]HOST", stay as they are.
[[nodiscard]] std::string hide_credentials(std::string_view text, std::span<const std::string> credentials);

}  // namespace corvel
