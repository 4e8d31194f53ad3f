#include "cli/package_word.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "text/format.hpp"
#include "text/unicode.hpp"

namespace corvel {
namespace {

constexpr std::string_view INVALID_NAME =
    "invalid package '{}': a package name is ASCII letters, digits and '.', starting with a letter, not ending "
    "with '.', at least two characters";
constexpr std::string_view WRITE_PIN = "invalid package '{}': to ask for a version, write {}@{}";
constexpr std::string_view WRITE_SEPARATELY = "invalid package '{}': separate names with spaces: {}";
constexpr std::string_view INVALID_VERSION =
    "invalid version in '{}': a version is numbers separated by '.' or '-', such as {}@1.0.0";
constexpr std::string_view NO_SUCH_FILE = "no such file or folder: '{}'{}";
constexpr std::string_view TILDE_HINT =
    " ('~' is a folder's name here, as the file system reads it: leave it unquoted for the shell to expand, or "
    "write the whole path)";
constexpr std::string_view NO_SUCH_FILE_OR_REPOSITORY =
    "no such file or folder: '{}' (for a GitHub repository, write --github {})";
constexpr std::string_view NO_DESCRIPTION = "no DESCRIPTION file in folder '{}': a package folder holds one";
constexpr std::string_view NOT_A_PACKAGE_FILE =
    "'{}' is not a package file: a local package is a .tar.gz, .tgz or .zip file or a folder holding a DESCRIPTION";

constexpr std::array<std::string_view, 3> ARCHIVE_ENDINGS = {".tar.gz", ".tgz", ".zip"};
// What other tools write between a name and a version; each has its own meaning there, and
// corvel's pin means one exact version.
constexpr std::array<std::string_view, 7> VERSION_OPERATORS = {"==", ">=", "<=", "~=", "!=", ">", "<"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `text` without any of `characters` at either end.
std::string_view strip(std::string_view text, std::string_view characters) {
  const std::size_t start = text.find_first_not_of(characters);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(characters) - start + 1);
}

bool looks_like_path(std::string_view word) {
  if (word.find_first_of("/\\") != std::string_view::npos) return true;
  for (std::string_view ending : ARCHIVE_ENDINGS)
    if (word.ends_with(ending)) return true;
  return false;
}

// The pieces of `word` between white space and commas.
std::vector<std::string_view> pieces(std::string_view word) {
  std::vector<std::string_view> found;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= word.size(); ++i) {
    const bool separator = i == word.size() || word[i] == ',' || word[i] == ' ' || word[i] == '\t' || word[i] == '\n';
    if (!separator) continue;
    if (i > start) found.push_back(word.substr(start, i - start));
    start = i + 1;
  }
  return found;
}

std::expected<PackageWord, std::string> local_package(std::string_view path,
                                                      platform::FileKind (*look)(std::string_view)) {
  const platform::FileKind kind = look(path);
  if (kind == platform::FileKind::missing) {
    // owner/repo is what the git options take; a user may have meant one.
    const std::size_t slash = path.find('/');
    if (slash != std::string_view::npos && path.find('/', slash + 1) == std::string_view::npos &&
        is_package_name(path.substr(0, slash)) && is_package_name(path.substr(slash + 1)))
      return std::unexpected(text::format(NO_SUCH_FILE_OR_REPOSITORY, {path, path}));
    return std::unexpected(text::format(NO_SUCH_FILE, {path, tilde_hint(path)}));
  }
  if (kind == platform::FileKind::folder) {
    std::string description(path);
    if (!description.ends_with('/') && !description.ends_with('\\')) description += '/';
    description += "DESCRIPTION";
    if (look(description) != platform::FileKind::file) return std::unexpected(text::format(NO_DESCRIPTION, {path}));
    return PackageWord{PackageWord::Kind::local, std::string(path), {}};
  }
  for (std::string_view ending : ARCHIVE_ENDINGS)
    if (path.ends_with(ending)) return PackageWord{PackageWord::Kind::local, std::string(path), {}};
  return std::unexpected(text::format(NOT_A_PACKAGE_FILE, {path}));
}

}  // namespace

std::string_view tilde_hint(std::string_view path) { return path.starts_with('~') ? TILDE_HINT : std::string_view(); }

bool is_version(std::string_view version) {
  int numbers = 0;
  bool in_number = false;
  for (char c : version) {
    if (is_ascii_digit(c)) {
      if (!in_number) ++numbers;
      in_number = true;
    } else if ((c == '.' || c == '-') && in_number) {
      in_number = false;
    } else {
      return false;
    }
  }
  return in_number && numbers >= 2;
}

bool is_package_name(std::string_view name) {
  if (name.size() < 2 || !is_ascii_letter(name.front()) || name.back() == '.') return false;
  for (char c : name)
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '.') return false;
  return true;
}

std::expected<PackageWord, std::string> classify_package_word(std::string_view word,
                                                              platform::FileKind (*look)(std::string_view)) {
  if (looks_like_path(word)) return local_package(word, look);
  if (is_package_name(word)) return PackageWord{PackageWord::Kind::name, std::string(word), {}};
  if (!word.empty() && look(word) == platform::FileKind::folder) return local_package(word, look);

  if (const std::size_t at = word.rfind('@'); at != std::string_view::npos && is_package_name(word.substr(0, at))) {
    const std::string_view name = word.substr(0, at);
    const std::string_view version = word.substr(at + 1);
    if (!is_version(version)) return std::unexpected(text::format(INVALID_VERSION, {word, name}));
    return PackageWord{PackageWord::Kind::pin, std::string(name), std::string(version)};
  }
  // "alpha==1.0", and R's own "alpha (>= 1.0)" as DESCRIPTION files write it.
  for (std::string_view op : VERSION_OPERATORS) {
    const std::size_t at = word.find(op);
    if (at == std::string_view::npos) continue;
    const std::string_view name = strip(word.substr(0, at), " (");
    const std::string_view version = strip(word.substr(at + op.size()), " )");
    if (!is_package_name(name)) continue;
    return std::unexpected(text::format(WRITE_PIN, {word, name, is_version(version) ? version : "VERSION"}));
  }
  if (const std::vector<std::string_view> names = pieces(word);
      names.size() > 1 && std::ranges::all_of(names, is_package_name)) {
    std::string separated;
    for (std::string_view name : names) separated += (separated.empty() ? "" : " ") + std::string(name);
    return std::unexpected(text::format(WRITE_SEPARATELY, {word, separated}));
  }
  return std::unexpected(text::format(INVALID_NAME, {word}));
}

}  // namespace corvel
