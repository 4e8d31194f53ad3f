#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/request.hpp"
#include "script/install_arguments.hpp"

namespace corvel {

// The R variable in which the git statements collect the installed package names.
inline constexpr std::string_view GIT_RESULTS = "corvel_git";
// The R variable that holds the git sources for the installed-check.
inline constexpr std::string_view GIT_SOURCES = "corvel_git_sources";

// The https clone URL of `source`: base URL, OWNER/REPO, ".git".
[[nodiscard]] std::string git_source_url(const GitSource& source);

// The R statements that make remotes loadable: the named library of `request` put first on
// R's search path (when there is one), then remotes installed from `cran` when R has
// none. Every run that calls remotes has them once, before its first call.
[[nodiscard]] std::vector<std::string> remotes_bootstrap_statements(const Request& request, const CranSource& cran,
                                                                    const InstallArguments& arguments);

// The R statements that install every git source of `request`, after the remotes bootstrap:
// one install per source with `arguments`, which collect the installed names in the R
// variable GIT_RESULTS; empty without git sources.
[[nodiscard]] std::vector<std::string> git_statements(const Request& request, const InstallArguments& arguments);

// The R statement that sets GIT_SOURCES to a list with one entry per git source of `request`,
// in the order of git_statements: the list of the clone URL, subdir and ref arguments that its
// install_git call takes, so that remotes can resolve the commit it names again.
[[nodiscard]] std::string git_source_list(const Request& request);

}  // namespace corvel
