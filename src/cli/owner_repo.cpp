#include "cli/owner_repo.hpp"

#include "text/format.hpp"
#include "text/unicode.hpp"

namespace corvel {
namespace {

constexpr std::string_view INVALID_REPOSITORY = "invalid repository '{}': expected OWNER/REPO";

// remotes hands the clone URL to git through the system shell unquoted, so a name may hold
// only what the hosting services themselves allow, all of which is inert to a shell.
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool is_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (!is_name_character(c)) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> parse_owner_repo(std::string_view value) {
  const std::string_view t = text::trim(value);
  const std::size_t slash = t.find('/');
  const bool accepted = slash != std::string_view::npos && is_name(t.substr(0, slash)) && is_name(t.substr(slash + 1));
  if (!accepted) return std::unexpected(text::format(INVALID_REPOSITORY, {value}));
  return std::string(t);
}

}  // namespace corvel
