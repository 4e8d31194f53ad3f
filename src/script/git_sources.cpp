#include "script/git_sources.hpp"

#include <algorithm>
#include <cstdint>

#include "cli/owner_repo.hpp"
#include "script/r_string.hpp"
#include "text/digits.hpp"
#include "text/template.hpp"

namespace corvel {
namespace {

// remotes is installed into the named library when it is missing there, and R can only load
// it from a library on its search path; so that library goes to the front of the path first.
constexpr text::Template LIBRARY_FIRST(".libPaths(c({lib}, .libPaths()))", {"lib"});
// An empty list of repositories: install.packages would read NULL as local files.
constexpr std::string_view NO_REPOSITORIES = "character()";
// remotes goes into corvel's own library, not the user's: new_remotes_library makes it the
// first time, and says so.
constexpr text::Template REMOTES_BOOTSTRAP(
    "if (!requireNamespace(\"remotes\", quietly = TRUE)) install.packages(\"remotes\", repos = {cran}, "
    "lib = corvel$new_remotes_library())",
    {"cran"});
// Each install is handed to the run, which notes the name of the package that install_git
// returns, or its error, which does not stop the sources after it. Dependencies come from the
// run's repositories, and install_git hands Ncpus on to their installs.
constexpr text::Template NOTE_GIT("corvel$git_source(run, {index}, {install})", {"index", "install"});
constexpr text::Template INSTALL_GIT(
    "remotes::install_git({url}{subdir}{ref}{git}{lib_argument}, upgrade = \"never\", repos = "
    "c({repositories}){common})",
    {"url", "subdir", "ref", "git", "lib_argument", "repositories", "common"});
constexpr text::Template SUBDIR_ARGUMENT(", subdir = {subdir}", {"subdir"});
constexpr text::Template REF_ARGUMENT(", ref = {ref}", {"ref"});
// The credentials of a source reach the git program through its configuration in R's
// environment; git2r, which remotes would use where it is installed, reads none of it.
constexpr std::string_view EXTERNAL_GIT_ARGUMENT = ", git = \"external\"";
// A source as the run's request lists it, with the arguments that its install_git call starts
// with, so that remotes can resolve the commit it names again; and, for a URL with credentials,
// that URL as corvel shows it.
constexpr text::Template GIT_SOURCE("list(url = {url}{subdir}{ref}{git}{shown})",
                                    {"url", "subdir", "ref", "git", "shown"});
constexpr text::Template SHOWN_FIELD(", shown = {shown}", {"shown"});

// git's configuration in the environment (git 2.31 and later): after the count, each entry's
// name and value under its number, from 0.
constexpr std::string_view CONFIG_KEY = "GIT_CONFIG_KEY_";
constexpr std::string_view CONFIG_VALUE = "GIT_CONFIG_VALUE_";
// git sends the header with every request of a URL under the entry's URL. The URL itself holds
// no credentials: git hands its URL to the helper that speaks https (git remote-https) on the
// helper's command line, so a URL with credentials, or one that a url.*.insteadOf entry rewrote
// into it, would stand there.
constexpr text::Template EXTRA_HEADER("http.{url}.extraHeader", {"url"});
constexpr text::Template BASIC_AUTHORIZATION("Authorization: Basic {encoded}", {"encoded"});
constexpr std::string_view HTTPS = "https://";
constexpr std::string_view BASE64_DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// `text` in base64, padded.
std::string base64(std::string_view text) {
  std::string encoded;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    std::uint32_t group = 0;
    const std::size_t count = std::min<std::size_t>(3, text.size() - i);
    for (std::size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < count ? static_cast<unsigned char>(text[i + k]) : 0U);
    for (std::size_t k = 0; k < 4; ++k) encoded += k <= count ? BASE64_DIGITS[(group >> (18 - 6 * k)) & 0x3FU] : '=';
  }
  return encoded;
}

// The value of the hex digit `c`.
unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// `text` with each %XX escape replaced by its byte; the parser lets through only whole escapes.
std::string percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The header that answers for `credentials`, USER[:PASSWORD] as a URL writes them: what git itself
// would send for them, HTTP's basic authentication of the decoded user and password.
std::string authorization(std::string_view credentials) {
  const std::size_t colon = credentials.find(':');
  const std::string user = percent_decoded(credentials.substr(0, colon));
  const std::string password =
      colon == std::string_view::npos ? std::string() : percent_decoded(credentials.substr(colon + 1));
  return BASIC_AUTHORIZATION.render(base64(user + ":" + password));
}

// The url, subdir, ref and git arguments of `source`'s install_git call, as R code.
struct SourceArguments {
  std::string url;
  std::string subdir;
  std::string ref;
  std::string git;
};

SourceArguments source_arguments(const GitSource& source) {
  return {r_string(git_source_url(source)),
          source.subdir.empty() ? std::string() : SUBDIR_ARGUMENT.render(r_string(source.subdir)),
          source.ref.empty() ? std::string() : REF_ARGUMENT.render(r_string(source.ref)),
          source.credentials.empty() ? std::string() : std::string(EXTERNAL_GIT_ARGUMENT)};
}

}  // namespace

std::string shown_git_url(const GitSource& source) {
  const std::string url = git_source_url(source);
  if (source.credentials.empty()) return url;
  return std::string(HTTPS) + std::string(HIDDEN_CREDENTIALS) + "@" + url.substr(HTTPS.size());
}

std::vector<EnvironmentVariable> git_credential_variables(const Request& request,
                                                          std::optional<std::string_view> count) {
  std::vector<EnvironmentVariable> variables;
  // Entries of our own environment's configuration stay, before ours; a count that git could
  // not read would make git refuse to run at all, and is replaced.
  const std::optional<std::uint64_t> given = count ? text::parse_digits(*count) : std::nullopt;
  std::uint64_t next = given.value_or(0);
  for (const GitSource& source : request.git) {
    if (source.credentials.empty()) continue;
    variables.push_back({std::string(CONFIG_KEY) + std::to_string(next), EXTRA_HEADER.render(git_source_url(source))});
    variables.push_back({std::string(CONFIG_VALUE) + std::to_string(next), authorization(source.credentials)});
    ++next;
  }
  if (!variables.empty()) variables.push_back({std::string(GIT_CONFIG_COUNT_VARIABLE), std::to_string(next)});
  return variables;
}

std::string git_source_url(const GitSource& source) {
  if (source.host == nullptr) return source.url;
  // A REPO written with its .git keeps the one it has.
  const std::string_view git = source.owner_repo.ends_with(".git") ? "" : ".git";
  return std::string(source.host->base_url) + source.owner_repo + std::string(git);
}

std::vector<std::string> remotes_bootstrap_statements(const Request& request, const CranSource& cran,
                                                      const InstallArguments& arguments) {
  std::vector<std::string> statements;
  if (request.library) statements.push_back(LIBRARY_FIRST.render(r_string(*request.library)));
  // remotes comes from the run's own repositories too: behind a firewall or offline, a --url
  // repository may be the only one that holds it.
  const bool one = arguments.custom.empty() && arguments.cran == cran.code;
  std::string repositories = one ? cran.code : "c(" + arguments.custom + arguments.cran + ")";
  // Without CRAN, the --url repositories alone; with none of them either, no repository.
  if (arguments.cran.empty())
    repositories = arguments.custom.empty() ? std::string(NO_REPOSITORIES)
                                            : "c(" + arguments.custom.substr(0, arguments.custom.size() - 2) + ")";
  statements.push_back(REMOTES_BOOTSTRAP.render(repositories));
  return statements;
}

std::vector<std::string> git_statements(const Request& request, const InstallArguments& arguments) {
  std::vector<std::string> statements;
  for (std::size_t i = 0; i < request.git.size(); ++i) {
    const auto [url, subdir, ref, git] = source_arguments(request.git[i]);
    statements.push_back(NOTE_GIT.render(
        std::to_string(i + 1),
        INSTALL_GIT.render(url, subdir, ref, git, arguments.lib, arguments.repositories, arguments.common)));
  }
  return statements;
}

std::vector<std::string> git_source_list(const Request& request) {
  std::vector<std::string> sources;
  for (const GitSource& source : request.git) {
    const auto [url, subdir, ref, git] = source_arguments(source);
    const std::string shown =
        source.credentials.empty() ? std::string() : SHOWN_FIELD.render(r_string(shown_git_url(source)));
    sources.push_back(GIT_SOURCE.render(url, subdir, ref, git, shown));
  }
  return sources;
}

}  // namespace corvel
