#include "cli/owner_repo.hpp"

#include <algorithm>

#include "text/unicode.hpp"

namespace corvel {
namespace {

constexpr std::string_view INVALID_REPOSITORY_PREFIX = "invalid repository '";
constexpr std::string_view INVALID_REPOSITORY_SUFFIX = "': expected OWNER/REPO";

}  // namespace

std::expected<std::string, std::string> parse_owner_repo(std::string_view value) {
  const std::string_view t = text::trim(value);
  const std::size_t slash = t.find('/');
  const bool one_slash = slash != std::string_view::npos && std::count(t.begin(), t.end(), '/') == 1;
  const bool accepted = !t.empty() && t.find("://") == std::string_view::npos && !t.starts_with("git@") && one_slash &&
                        slash > 0 && slash + 1 < t.size();
  if (!accepted) {
    return std::unexpected(std::string(INVALID_REPOSITORY_PREFIX) + std::string(value) +
                           std::string(INVALID_REPOSITORY_SUFFIX));
  }
  return std::string(t);
}

}  // namespace corvel
