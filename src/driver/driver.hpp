#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "driver/run_error.hpp"

namespace corvel {

// The CRAN repository used when no country is given.
extern const std::string_view DEFAULT_REPOSITORY;

// The CRAN repository for this run: the default one, or the mirror chosen for `cli.country`.
[[nodiscard]] std::expected<std::string, RunError> select_repository(const Cli& cli);

// Run `Rscript -e expression` with our standard streams, environment and working directory;
// gives R's exit status.
[[nodiscard]] std::expected<std::uint32_t, RunError> run_rscript(std::string_view expression);

// The whole run: parse the command line, settle the repository, build the R expression and
// run it. A non-zero status from R ends the process at once with that status.
[[nodiscard]] std::expected<void, RunError> run();

// The entry point's work: run, report a failure, and give the process's exit code.
[[nodiscard]] std::uint32_t run_and_report();

}  // namespace corvel
