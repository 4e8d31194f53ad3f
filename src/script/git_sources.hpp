#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"

namespace corvel {

// The R variable in which the git statements collect the installed package names.
inline constexpr std::string_view GIT_RESULTS = "corvel_git";

// A git hosting service that packages can be installed from.
struct GitHost {
  std::string_view name;                   // also the option's name, without the dashes
  std::string_view base_url;               // https web root, ending in a slash
  std::vector<std::string> Cli::*sources;  // the command-line field listing its repositories
};

// The hosts, in the order their statements are written.
extern const std::array<GitHost, 4> GIT_HOSTS;

// One requested repository: OWNER/REPO[/SUBDIR...][@REF] on `host`.
struct GitSource {
  const GitHost* host;
  std::string_view value;  // the accepted git value
};

// The https clone URL of `source`: base URL, OWNER/REPO, ".git".
[[nodiscard]] std::string git_source_url(const GitSource& source);

// The ", lib = ..." argument that installs into `cli`'s library; empty without one.
[[nodiscard]] std::string lib_argument(const Cli& cli);

// The ", Ncpus = N" argument for `cli`'s jobs; empty without them.
[[nodiscard]] std::string jobs_argument(const Cli& cli);

// The repositories to install from, as the inside of an R c(...): r_string of `cli`'s url
// when there is one, then of `repository`.
[[nodiscard]] std::string repository_list(const Cli& cli, std::string_view repository);

// The R statements that install every git source of `cli`: the named library put first on
// R's search path (when there is one), the remotes bootstrap (from `repository`) and one
// install per source, which collect the installed names in the R variable `corvel_git`;
// empty without git sources.
[[nodiscard]] std::vector<std::string> git_statements(const Cli& cli, std::string_view repository);

}  // namespace corvel
