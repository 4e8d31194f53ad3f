#include "script/install_arguments.hpp"

#include "script/r_string.hpp"
#include "text/template.hpp"

namespace corvel {
namespace {

constexpr text::Template LIB_ARGUMENT(", lib = {lib}", {"lib"});
constexpr text::Template JOBS_ARGUMENT(", Ncpus = {jobs}", {"jobs"});
// Evaluated by every install call, so R_BIOC_VERSION and the BioC_mirror option of the run
// pick the repositories.
constexpr std::string_view BIOC_REPOSITORIES = "remotes::bioc_install_repos(), ";

}  // namespace

InstallArguments install_arguments(const Request& request, std::string_view repository) {
  InstallArguments arguments;
  if (request.url) arguments.repositories = r_string(*request.url) + ", ";
  if (request.bioc) arguments.repositories += BIOC_REPOSITORIES;
  arguments.repositories += r_string(repository);
  if (request.library) arguments.lib = LIB_ARGUMENT.render(r_string(*request.library));
  if (request.jobs) arguments.common += JOBS_ARGUMENT.render(std::to_string(*request.jobs));
  return arguments;
}

}  // namespace corvel
