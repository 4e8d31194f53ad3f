#include "cli/owner_repo.hpp"

#include <algorithm>
#include <optional>

#include "text/format.hpp"
#include "text/unicode.hpp"

namespace corvel {
namespace {

constexpr std::string_view INVALID_REPOSITORY = "invalid repository '{}': expected OWNER/REPO[/SUBDIR][@REF]";
constexpr std::string_view WRITE_SHORT = "invalid repository '{}': write it as owner/repo: {}";
constexpr std::string_view WRITE_OTHER_HOST =
    "invalid repository '{}': write it as owner/repo, with its host's option: {} {}";
constexpr std::string_view WRITE_GIT_URL = "invalid repository '{}': for a git URL, write --git {}";

constexpr std::string_view INVALID_URL_CHARACTERS =
    "invalid git URL '{}': it may hold only ASCII letters, digits and . _ - / : @ +, as remotes hands it to a shell";
constexpr std::string_view INVALID_URL_SHAPE =
    "invalid git URL '{}': expected https://HOST/PATH, ssh://[USER@]HOST/PATH, USER@HOST:PATH or file:///PATH, "
    "then [@REF]";
constexpr std::string_view PLAIN_HTTP_URL =
    "invalid git URL '{}': plain http can be altered on its way; write https://";
constexpr std::string_view DASH_PART =
    "invalid git URL '{}': no part of it may start with '-', which git would read as an option";
constexpr std::string_view INVALID_URL_REF = "invalid git URL '{}': '{}' is not a ref name";
constexpr std::string_view INVALID_CREDENTIALS =
    "invalid git URL '{}': the user information before '@' may hold only ASCII letters, digits, %-escapes and "
    "- . _ ~ : ! $ & ( ) * + , ; =";
constexpr std::string_view SSH_PASSWORD =
    "invalid git URL '{}': git would hand a password in an ssh URL to ssh on its command line, where other users "
    "can read it; use an ssh key, or an https URL";
constexpr std::string_view INVALID_URL_SUBDIR = "invalid git URL '{}': '{}' is not a folder name";

// The URL schemes of --git that have a host part, and the one whose path follows at once.
constexpr std::string_view HTTPS = "https://";
constexpr std::string_view SSH = "ssh://";
constexpr std::string_view FILE_SCHEME = "file://";
constexpr std::string_view PLAIN_HTTP = "http://";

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

// The host name of `host`'s web root: "github.com".
std::string_view domain(const GitHost& host) {
  std::string_view name = host.base_url.substr(HTTPS.size());
  return name.substr(0, name.find('/'));
}

// For a value written as a web or clone URL, or with the host's name in front, the refusal
// that shows how to write it; nothing for any other value.
std::optional<std::string> url_written_for(const GitHost& host, std::string_view value) {
  std::string_view rest = value;
  bool scheme = false;
  for (std::string_view prefix : {HTTPS, PLAIN_HTTP, SSH}) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      scheme = true;
    }
  }
  if (rest.starts_with("git@")) {
    rest.remove_prefix(4);
    scheme = true;
  }
  const std::size_t host_end = rest.find_first_of("/:");
  std::string_view server = rest.substr(0, host_end);
  if (server.starts_with("www.")) server.remove_prefix(4);
  const GitHost* known = nullptr;
  for (const GitHost& candidate : GIT_HOSTS)
    if (server == domain(candidate)) known = &candidate;
  if (!scheme && known == nullptr) return std::nullopt;

  std::string_view path = host_end == std::string_view::npos ? std::string_view() : rest.substr(host_end + 1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (known == nullptr)
    return parse_git_url(value) ? text::format(WRITE_GIT_URL, {value, value})
                                : text::format(INVALID_REPOSITORY, {value});
  if (!is_path(path)) return text::format(INVALID_REPOSITORY, {value});
  if (known != &host) return text::format(WRITE_OTHER_HOST, {value, known->option, path});
  return text::format(WRITE_SHORT, {value, path});
}

bool is_url_character(char c) { return is_name_character(c) || c == '/' || c == ':' || c == '@' || c == '+'; }

// The user information of an https URL reaches git through its configuration, not a shell:
// RFC 3986's characters for it, but for the quotes, which would end it in corvel's messages.
bool is_credentials_character(char c) {
  return is_name_character(c) || std::string_view("~%:!$&()*+,;=").find(c) != std::string_view::npos;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether `credentials` are user information that git can be handed: not empty, of those
// characters, each '%' starting an escape of two hex digits.
bool are_credentials(std::string_view credentials) {
  if (credentials.empty()) return false;
  for (std::size_t i = 0; i < credentials.size(); ++i) {
    if (!is_credentials_character(credentials[i])) return false;
    if (credentials[i] == '%' &&
        (i + 2 >= credentials.size() || !is_hex_digit(credentials[i + 1]) || !is_hex_digit(credentials[i + 2])))
      return false;
  }
  return true;
}

// Where the user information of `url` ends (at its '@'), or npos when its authority, the part
// between "://" and the next '/', holds none. `start` is where the authority starts.
std::size_t credentials_end(std::string_view url, std::size_t start) {
  const std::string_view authority = url.substr(start, url.find('/', start) - start);
  const std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? at : start + at;
}

// Whether any part of `url` between '/', ':' and '@' starts with '-'.
bool has_dash_part(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i)
    if (url[i] == '-' && (i == 0 || url[i - 1] == '/' || url[i - 1] == ':' || url[i - 1] == '@')) return true;
  return false;
}

// Where the repository's path starts in `url` (after the scheme and the host), or npos when
// `url` has none of the accepted shapes.
std::size_t path_start(std::string_view url) {
  if (url.starts_with(FILE_SCHEME)) {
    const std::size_t start = FILE_SCHEME.size();
    return url.size() > start + 1 && url[start] == '/' ? start : std::string_view::npos;
  }
  for (std::string_view scheme : {HTTPS, SSH}) {
    if (!url.starts_with(scheme)) continue;
    const std::size_t slash = url.find('/', scheme.size());
    if (slash == scheme.size() || slash == std::string_view::npos || slash + 1 == url.size())
      return std::string_view::npos;
    return slash;
  }
  // USER@HOST:PATH, the form that scp and git write.
  const std::size_t colon = url.find(':');
  const std::size_t at = url.find('@');
  if (colon == std::string_view::npos || at == std::string_view::npos || at == 0 || at + 1 >= colon ||
      colon + 1 == url.size() || url.substr(0, colon).find('/') != std::string_view::npos)
    return std::string_view::npos;
  return colon + 1;
}

}  // namespace

std::expected<GitSource, std::string> parse_git_url(std::string_view value) {
  std::string_view url = text::trim(value);
  if (url.starts_with(PLAIN_HTTP)) return std::unexpected(text::format(PLAIN_HTTP_URL, {value}));
  GitSource source;
  // The user information of an https URL comes out before the URL's own checks; the rest of the
  // URL is what remotes, git and every message see.
  std::string without_credentials;
  if (const std::size_t end = url.starts_with(HTTPS) ? credentials_end(url, HTTPS.size()) : std::string_view::npos;
      end != std::string_view::npos) {
    source.credentials = url.substr(HTTPS.size(), end - HTTPS.size());
    if (!are_credentials(source.credentials)) return std::unexpected(text::format(INVALID_CREDENTIALS, {value}));
    without_credentials = std::string(HTTPS) + std::string(url.substr(end + 1));
    url = without_credentials;
  }
  if (const std::size_t end = url.starts_with(SSH) ? credentials_end(url, SSH.size()) : std::string_view::npos;
      end != std::string_view::npos && url.substr(SSH.size(), end - SSH.size()).find(':') != std::string_view::npos)
    return std::unexpected(text::format(SSH_PASSWORD, {value}));
  for (char c : url)
    if (!is_url_character(c)) return std::unexpected(text::format(INVALID_URL_CHARACTERS, {value}));
  if (has_dash_part(url)) return std::unexpected(text::format(DASH_PART, {value}));
  const std::size_t start = path_start(url);
  if (start == std::string_view::npos) return std::unexpected(text::format(INVALID_URL_SHAPE, {value}));

  std::string_view path = url.substr(start);
  if (const std::size_t at = path.rfind('@'); at != std::string_view::npos) {
    source.ref = path.substr(at + 1);
    if (!is_ref(source.ref)) return std::unexpected(text::format(INVALID_URL_REF, {value, source.ref}));
    path = path.substr(0, at);
  }
  // Only a path segment ending in .git tells where the repository ends: what follows it is
  // the subfolder. Without one, the whole path is the repository.
  for (std::size_t segment = 0; segment < path.size();) {
    const std::size_t slash = path.find('/', segment);
    const std::string_view name = path.substr(segment, slash - segment);
    if (slash == std::string_view::npos) break;
    if (name.size() > 4 && name.ends_with(".git")) {
      source.subdir = path.substr(slash + 1);
      path = path.substr(0, slash);
      break;
    }
    segment = slash + 1;
  }
  for (std::string_view rest = source.subdir; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    if (!is_name(rest.substr(0, slash)) || rest.ends_with('/'))
      return std::unexpected(text::format(INVALID_URL_SUBDIR, {value, source.subdir}));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (path.empty()) return std::unexpected(text::format(INVALID_URL_SHAPE, {value}));
  source.url = std::string(url.substr(0, start)) + std::string(path);
  return source;
}

std::vector<std::string> url_credentials(std::string_view text) {
  std::vector<std::string> found;
  for (std::size_t from = 0;;) {
    const std::size_t scheme_end = text.find("://", from);
    if (scheme_end == std::string_view::npos) return found;
    const std::size_t start = scheme_end + 3;
    // The authority ends at the path, or where the URL ends in a text: white space or a quote.
    const std::size_t end = std::min(text.find_first_of("/ \t\n'\"", start), text.size());
    const std::size_t at = text.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos && at > 0) found.emplace_back(text.substr(start, at));
    from = start;
  }
}

std::string hide_credentials(std::string_view text, std::span<const std::string> credentials) {
  std::string shown(text);
  for (const std::string& secret : credentials) {
    const std::string marked = secret + "@";
    for (std::size_t at = shown.find(marked); at != std::string::npos; at = shown.find(marked, at)) {
      shown.replace(at, secret.size(), HIDDEN_CREDENTIALS);
      at += HIDDEN_CREDENTIALS.size() + 1;
    }
  }
  return shown;
}

std::expected<GitSource, std::string> parse_git_source(const GitHost& host, std::string_view value) {
  std::string_view path = text::trim(value);
  if (auto refusal = url_written_for(host, path)) return std::unexpected(*refusal);
  const std::size_t at = path.find('@');
  const bool accepted = is_path(path.substr(0, at)) && (at == std::string_view::npos || is_ref(path.substr(at + 1)));
  if (!accepted) return std::unexpected(text::format(INVALID_REPOSITORY, {value}));

  GitSource source{&host, {}, {}, {}, {}, {}};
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
