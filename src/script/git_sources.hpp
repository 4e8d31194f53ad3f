#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/request.hpp"
#include "script/install_arguments.hpp"

namespace corvel {

// The https clone URL of `source`: base URL, OWNER/REPO, ".git".
[[nodiscard]] std::string git_source_url(const GitSource& source);

// The R statements that make remotes loadable: the named library of `request` put first on
// R's search path (when there is one), then remotes installed from `cran` into corvel's own
// library for it when R has none. Every run that calls remotes has them once, before its first
// call, after the statement that puts corvel's library for remotes on R's search path.
[[nodiscard]] std::vector<std::string> remotes_bootstrap_statements(const Request& request, const CranSource& cran,
                                                                    const InstallArguments& arguments);

// The R statements that install every git source of `request`, after the remotes bootstrap:
// one install per source with `arguments`, each handed to the run's git_source step, which
// notes what it gave; empty without git sources.
[[nodiscard]] std::vector<std::string> git_statements(const Request& request, const InstallArguments& arguments);

// One R list for each git source of `request`, in the order of git_statements: the clone URL,
// subdir and ref arguments that its install_git call takes.
[[nodiscard]] std::vector<std::string> git_source_list(const Request& request);

}  // namespace corvel
