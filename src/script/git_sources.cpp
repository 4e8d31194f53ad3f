#include "script/git_sources.hpp"

#include "cli/owner_repo.hpp"
#include "script/r_string.hpp"
#include "text/format.hpp"
#include "text/unicode.hpp"

namespace corvel {
namespace {

// remotes is installed into the named library when it is missing there, and R can only load
// it from a library on its search path; so that library goes to the front of the path first.
constexpr std::string_view LIBRARY_FIRST_TEMPLATE = ".libPaths(c({}, .libPaths()))";
constexpr std::string_view REMOTES_BOOTSTRAP_TEMPLATE =
    "if (!requireNamespace(\"remotes\", quietly = TRUE)) install.packages(\"remotes\", repos = {}{})";
// install_git returns the name of the package it installed, or skipped as unchanged, even
// when R could not install it; the names, keyed by clone URL, go to the installed-check.
// Slots: the results variable, twice, the URL, twice, the optional subdir, ref and lib
// arguments, the repository list (so that dependencies come from where the user said) and the
// optional Ncpus argument, which install_git hands on to the dependency installs.
constexpr std::string_view GIT_RESULTS_START_TEMPLATE = "{} <- character()";
constexpr std::string_view INSTALL_GIT_TEMPLATE =
    "{} <- c({}, {} = remotes::install_git({}{}{}{}, upgrade = \"never\", repos = c({}){}))";
constexpr std::string_view SUBDIR_ARGUMENT_TEMPLATE = ", subdir = {}";
constexpr std::string_view REF_ARGUMENT_TEMPLATE = ", ref = {}";
constexpr std::string_view LIB_ARGUMENT_TEMPLATE = ", lib = {}";
constexpr std::string_view JOBS_ARGUMENT_TEMPLATE = ", Ncpus = {}";

// `template_text` filled with r_string(`value`), or nothing for an empty value.
std::string optional_argument(std::string_view template_text, std::string_view value) {
  return value.empty() ? std::string() : text::format(template_text, {r_string(value)});
}

}  // namespace

std::string lib_argument(const Cli& cli) {
  if (!cli.library) return {};
  return text::format(LIB_ARGUMENT_TEMPLATE, {r_string(*cli.library)});
}

std::string jobs_argument(const Cli& cli) {
  if (!cli.jobs) return {};
  return text::format(JOBS_ARGUMENT_TEMPLATE, {std::to_string(*cli.jobs)});
}

std::string repository_list(const Cli& cli, std::string_view repository) {
  std::string list = cli.url ? r_string(*cli.url) + ", " : std::string();
  return list + r_string(repository);
}

const std::array<GitHost, 4> GIT_HOSTS{{
    {"github", "https://github.com/", &Cli::github},
    {"gitlab", "https://gitlab.com/", &Cli::gitlab},
    {"bitbucket", "https://bitbucket.org/", &Cli::bitbucket},
    {"codeberg", "https://codeberg.org/", &Cli::codeberg},
}};

std::string git_source_url(const GitSource& source) {
  return std::string(source.host->base_url) + parse_git_value(source.value).owner_repo + ".git";
}

std::vector<std::string> git_statements(const Cli& cli, std::string_view repository) {
  std::vector<GitSource> sources;
  for (const GitHost& host : GIT_HOSTS) {
    for (const std::string& owner_repo : cli.*host.sources) sources.push_back({&host, owner_repo});
  }
  if (sources.empty()) return {};

  const std::string lib = lib_argument(cli);
  const std::string repositories = repository_list(cli, repository);
  const std::string jobs = jobs_argument(cli);
  std::vector<std::string> statements;
  if (cli.library) statements.push_back(text::format(LIBRARY_FIRST_TEMPLATE, {r_string(*cli.library)}));
  statements.push_back(text::format(REMOTES_BOOTSTRAP_TEMPLATE, {r_string(repository), lib}));
  statements.push_back(text::format(GIT_RESULTS_START_TEMPLATE, {GIT_RESULTS}));
  for (const GitSource& source : sources) {
    const std::string url = r_string(git_source_url(source));
    const GitValue parts = parse_git_value(source.value);
    statements.push_back(
        text::format(INSTALL_GIT_TEMPLATE,
                     {GIT_RESULTS, GIT_RESULTS, url, url, optional_argument(SUBDIR_ARGUMENT_TEMPLATE, parts.subdir),
                      optional_argument(REF_ARGUMENT_TEMPLATE, parts.ref), lib, repositories, jobs}));
  }
  return statements;
}

}  // namespace corvel
