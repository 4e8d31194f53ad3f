#include "script/install_arguments.hpp"

#include "script/r_string.hpp"
#include "text/template.hpp"

namespace corvel {
namespace {

constexpr text::Template LIB_ARGUMENT(", lib = {lib}", {"lib"});
constexpr text::Template JOBS_ARGUMENT(", Ncpus = {jobs}", {"jobs"});
// The run works them out once, from remotes, with the release that a lockfile records or that
// R_BIOC_VERSION or the running R picks, and the BioC_mirror option of the run; a release that
// can't be told leaves them out rather than stopping every install.
constexpr std::string_view BIOC_REPOSITORIES = "corvel$bioc_repos(run), ";

// The variable that holds the configured repositories.
constexpr std::string_view CONFIGURED_REPOSITORIES = "corvel_repos";
constexpr text::Template CONFIGURED_REPOSITORIES_SETUP("{variable} <- corvel$configured_repos({fallback})",
                                                       {"variable", "fallback"});
constexpr std::string_view R_NULL = "NULL";
constexpr std::string_view BINARY_USER_AGENT = "corvel$binary_user_agent()";

constexpr std::string_view QUIET_ARGUMENT = ", quiet = TRUE";
// The folder of the build logs that the run keeps in a quiet run.
constexpr std::string_view OUTPUTS_ARGUMENT = ", keep_outputs = run$logs";

}  // namespace

CranSource::CranSource(std::string_view url) : code(r_string(url)) {}

CranSource no_cran() {
  CranSource source("");
  source.code.clear();
  return source;
}

CranSource binary_service(std::string_view url) {
  CranSource source(url);
  source.setup.emplace_back(BINARY_USER_AGENT);
  source.binary = true;
  return source;
}

CranSource configured_repositories(std::optional<std::string_view> fallback) {
  CranSource source("");
  source.code = CONFIGURED_REPOSITORIES;
  source.setup.push_back(CONFIGURED_REPOSITORIES_SETUP.render(CONFIGURED_REPOSITORIES,
                                                              fallback ? r_string(*fallback) : std::string(R_NULL)));
  return source;
}

InstallArguments install_arguments(const Request& request, const CranSource& cran) {
  InstallArguments arguments;
  if (!request.urls.empty()) arguments.custom = r_string_list(request.urls) + ", ";
  arguments.repositories = arguments.custom;
  if (request.bioc) arguments.repositories += BIOC_REPOSITORIES;
  arguments.cran = cran.code;
  // A lockfile's repositories stand in for CRAN when the run names no repository of its own,
  // and come after the run's otherwise; a run that leaves CRAN out leaves them out too.
  if (!request.lockfile_repositories.empty() && !cran.code.empty()) {
    const bool named =
        !request.urls.empty() || request.country || request.r_repos || request.binary || request.cran.has_value();
    const std::string recorded = r_string_list(request.lockfile_repositories);
    arguments.cran = named ? arguments.cran + ", " + recorded : recorded;
  }
  arguments.repositories += arguments.cran;
  // Without CRAN the list ends with the separator of its last item.
  if (arguments.cran.empty() && arguments.repositories.ends_with(", "))
    arguments.repositories.resize(arguments.repositories.size() - 2);
  if (request.library) arguments.lib = LIB_ARGUMENT.render(r_string(*request.library));
  if (request.jobs) arguments.common += JOBS_ARGUMENT.render(std::to_string(*request.jobs));
  if (request.quiet) {
    arguments.common += QUIET_ARGUMENT;
    arguments.outputs = OUTPUTS_ARGUMENT;
  }
  return arguments;
}

}  // namespace corvel
