#include "cli/owner_repo.hpp"

#include "text/format.hpp"
#include "text/unicode.hpp"

namespace corvel {
namespace {

constexpr std::string_view INVALID_REPOSITORY = "invalid repository '{}': expected OWNER/REPO[/SUBDIR][@REF]";

// remotes hands the clone URL, the subfolder and the ref to git through the system shell
// unquoted, so every part may hold only characters that are inert to a shell. For names that
// is what the hosting services themselves allow.
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool is_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (!is_name_character(c)) return false;
  return true;
}

// OWNER/REPO followed by any number of SUBDIR segments.
bool is_path(std::string_view path) {
  int segments = 0;
  for (std::size_t start = 0;; ++segments) {
    const std::size_t slash = path.find('/', start);
    if (!is_name(path.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return segments + 1 >= 2;
    start = slash + 1;
  }
}

// git's own ref-name rules, within the name characters and '/'. A leading '-' would read as
// an option of git, a leading '/' as an absolute path.
bool is_ref(std::string_view ref) {
  if (ref.empty() || ref.starts_with('-') || ref.starts_with('/') || ref.ends_with('.')) return false;
  if (ref.find("..") != std::string_view::npos) return false;
  for (std::size_t start = 0;;) {
    const std::size_t slash = ref.find('/', start);
    const std::string_view component = ref.substr(start, slash - start);
    if (component.empty() || component.starts_with('.') || component.ends_with(".lock")) return false;
    for (char c : component)
      if (!is_name_character(c)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::expected<GitSource, std::string> parse_git_source(const GitHost& host, std::string_view value) {
  std::string_view path = text::trim(value);
  const std::size_t at = path.find('@');
  const bool accepted = is_path(path.substr(0, at)) && (at == std::string_view::npos || is_ref(path.substr(at + 1)));
  if (!accepted) return std::unexpected(text::format(INVALID_REPOSITORY, {value}));

  GitSource source{&host, {}, {}, {}};
  if (at != std::string_view::npos) {
    source.ref = path.substr(at + 1);
    path = path.substr(0, at);
  }
  const std::size_t repo_end = path.find('/', path.find('/') + 1);
  source.owner_repo = path.substr(0, repo_end);
  if (repo_end != std::string_view::npos) source.subdir = path.substr(repo_end + 1);
  return source;
}

}  // namespace corvel
