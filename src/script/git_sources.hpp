#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/request.hpp"
#include "script/install_arguments.hpp"

namespace corvel {

// The clone URL of `source`, without its credentials: for a host, its base URL, OWNER/REPO,
// ".git".
[[nodiscard]] std::string git_source_url(const GitSource& source);

// The clone URL of `source` as corvel shows it: "***" in place of its credentials.
[[nodiscard]] std::string shown_git_url(const GitSource& source);

// The variable of git's configuration in the environment that counts its entries.
inline constexpr std::string_view GIT_CONFIG_COUNT_VARIABLE = "GIT_CONFIG_COUNT";

// One variable of the environment of R's process.
struct EnvironmentVariable {
  std::string name;
  std::string value;

  friend bool operator==(const EnvironmentVariable&, const EnvironmentVariable&) = default;
};

// The variables of R's environment that hand git the credentials of the git sources of
// `request`, so that they stand on no command line: for each source with credentials, an entry
// of git's configuration that sends them (as HTTP's basic authentication) with every request
// under its clone URL, numbered after the entries that our own environment's GIT_CONFIG_COUNT,
// `count`, gives git already; then the new count. None when no source has credentials.
[[nodiscard]] std::vector<EnvironmentVariable> git_credential_variables(const Request& request,
                                                                        std::optional<std::string_view> count);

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
