#include "cli/repository_url.hpp"

#include <array>
#include <optional>

#include "text/format.hpp"
#include "text/unicode.hpp"

namespace corvel {
namespace {

constexpr std::string_view NOT_A_URL =
    "expected an http, https or file URL, such as https://cran.example.org/ or file:///srv/cran";
constexpr std::string_view NO_HOST = "the URL names no host, such as https://cran.example.org/";
constexpr std::string_view LOCAL_PATH = "a folder is written as a file URL: {}";
constexpr std::string_view INNER_FOLDER = "that is the repository's {} folder; name the repository itself: {}";

constexpr std::array<std::string_view, 3> SCHEMES{"http", "https", "file"};
constexpr std::string_view AFTER_SCHEME = "://";

// The folders that R's contrib.url adds to a repository's root, as their first two segments.
constexpr std::array<std::array<std::string_view, 2>, 3> INNER_FOLDERS{{
    {"src", "contrib"},
    {"bin", "windows"},
    {"bin", "macosx"},
}};

// The length of `value`'s scheme with its "://", when the scheme is one of SCHEMES; 0 otherwise.
std::size_t scheme_length(std::string_view value) {
  const std::size_t colon = value.find(AFTER_SCHEME);
  if (colon == std::string_view::npos) return 0;
  const std::string scheme = text::to_lower(value.substr(0, colon));
  for (std::string_view known : SCHEMES)
    if (scheme == known) return colon + AFTER_SCHEME.size();
  return 0;
}

// The file URL for a local absolute path ("/srv/cran", "C:\cran"), or nothing for any other text.
std::optional<std::string> as_file_url(std::string_view value) {
  if (value.starts_with('/')) return "file://" + std::string(value);
  const bool drive = value.size() >= 3 &&
                     ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z')) &&
                     value[1] == ':' && (value[2] == '\\' || value[2] == '/');
  if (!drive) return std::nullopt;
  std::string path(value);
  for (char& c : path)
    if (c == '\\') c = '/';
  return "file:///" + path;
}

// Where the path of `url` (from `path_start` on) enters one of INNER_FOLDERS, as the offset
// of that folder's first segment, and the folder written as in the repository; nothing when it
// enters none.
std::optional<std::pair<std::size_t, std::string>> inner_folder(std::string_view url, std::size_t path_start) {
  for (std::size_t at = url.find('/', path_start); at != std::string_view::npos; at = url.find('/', at + 1)) {
    const std::string_view rest = url.substr(at + 1);
    for (const auto& [first, second] : INNER_FOLDERS) {
      const std::string folder = std::string(first) + "/" + std::string(second);
      if (rest == folder || rest.starts_with(folder + "/")) return std::pair{at + 1, folder};
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> check_repository_url(std::string_view value) {
  const std::size_t scheme = scheme_length(value);
  if (scheme == 0) {
    if (auto file_url = as_file_url(value)) return std::unexpected(text::format(LOCAL_PATH, {*file_url}));
    return std::unexpected(std::string(NOT_A_URL));
  }
  const bool file = text::to_lower(value.substr(0, scheme)) == "file://";
  // file:///srv/cran has an empty host; an http URL without one reaches nothing.
  if (!file && (scheme == value.size() || value[scheme] == '/')) return std::unexpected(std::string(NO_HOST));
  if (file && scheme == value.size()) return std::unexpected(std::string(NOT_A_URL));
  const std::size_t path_start = file ? scheme : value.find('/', scheme);
  if (path_start != std::string_view::npos) {
    if (auto folder = inner_folder(value, path_start))
      return std::unexpected(
          text::format(INNER_FOLDER, {folder->second, text::decode_lossy(value.substr(0, folder->first))}));
  }
  return std::string(value);
}

}  // namespace corvel
