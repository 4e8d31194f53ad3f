#include "script/git_sources.hpp"

#include "script/r_string.hpp"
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
    "remotes::install_git({url}{subdir}{ref}{lib_argument}, upgrade = \"never\", repos = c({repositories}){common})",
    {"url", "subdir", "ref", "lib_argument", "repositories", "common"});
constexpr text::Template SUBDIR_ARGUMENT(", subdir = {subdir}", {"subdir"});
constexpr text::Template REF_ARGUMENT(", ref = {ref}", {"ref"});
// A source as the run's request lists it, with the arguments that its install_git call starts
// with, so that remotes can resolve the commit it names again.
constexpr text::Template GIT_SOURCE("list(url = {url}{subdir}{ref})", {"url", "subdir", "ref"});

// The url, subdir and ref arguments of `source`'s install_git call, as R code.
struct SourceArguments {
  std::string url;
  std::string subdir;
  std::string ref;
};

SourceArguments source_arguments(const GitSource& source) {
  return {r_string(git_source_url(source)),
          source.subdir.empty() ? std::string() : SUBDIR_ARGUMENT.render(r_string(source.subdir)),
          source.ref.empty() ? std::string() : REF_ARGUMENT.render(r_string(source.ref))};
}

}  // namespace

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
    const auto [url, subdir, ref] = source_arguments(request.git[i]);
    statements.push_back(
        NOTE_GIT.render(std::to_string(i + 1),
                        INSTALL_GIT.render(url, subdir, ref, arguments.lib, arguments.repositories, arguments.common)));
  }
  return statements;
}

std::vector<std::string> git_source_list(const Request& request) {
  std::vector<std::string> sources;
  for (const GitSource& source : request.git) {
    const auto [url, subdir, ref] = source_arguments(source);
    sources.push_back(GIT_SOURCE.render(url, subdir, ref));
  }
  return sources;
}

}  // namespace corvel
