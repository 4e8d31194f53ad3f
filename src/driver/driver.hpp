#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.hpp"
#include "base/exit_status.hpp"
#include "base/run_error.hpp"
#include "cli/request.hpp"
#include "r/r_runner.hpp"
#include "script/install_arguments.hpp"

namespace corvel {

// The CRAN repository used when no country is given.
extern const std::string_view DEFAULT_REPOSITORY;

// Where `request`'s CRAN packages come from: the default repository or the one that replaces
// it (--cran, CORVEL_CRAN; possibly none), the mirror chosen for its country (asking `r` for
// the mirrors and the user on `console`), the binary service for this Linux distribution, or
// R's configured repositories. The mirror dialogue goes to standard error when `output_taken`
// (standard output carries something else).
[[nodiscard]] std::expected<CranSource, RunError> select_repository(const Request& request, Console& console,
                                                                    RRunner& r, bool output_taken);

// The whole run of the command line `words` (the program path first): parse it, settle the
// repository, build the R expression and run it with `r`. Gives the status to end with: R's
// own, or that of help, version or a refused command line, printed on `console`.
[[nodiscard]] std::expected<ExitStatus, RunError> run(const std::vector<std::string>& words, Console& console,
                                                      RRunner& r);

// run, with a failure reported on `console`; gives the status to end with.
[[nodiscard]] ExitStatus run_and_report(const std::vector<std::string>& words, Console& console, RRunner& r);

}  // namespace corvel
