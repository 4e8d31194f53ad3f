#pragma once

// Everything about starting R: which program, where Windows records it, how an expression
// reaches it. The platform layer below runs programs and knows nothing of R.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/exit_status.hpp"
#include "base/run_error.hpp"
#include "platform/process.hpp"

namespace corvel {

// R as a run uses it: each call starts R's script runner once.
class RRunner {
 public:
  virtual ~RRunner() = default;

  // Run `expression` with our standard streams (R's output going where `output` says),
  // environment (with `environment` on top) and working directory, after corvel's own R `code`
  // when it is not empty, on the channel that carries both to R unchanged; gives R's exit status.
  [[nodiscard]] virtual std::expected<ExitStatus, RunError> run_expression(
      std::string_view expression, std::string_view code, std::span<const platform::EnvironmentEntry> environment,
      platform::ChildOutput output) = 0;

  // Run `script` as -e text with standard input empty and both outputs captured.
  [[nodiscard]] virtual std::expected<platform::CapturedRun, RunError> run_captured(std::string_view script) = 0;
};

// The R installed on this machine: Rscript found by the program search, and on Windows then
// through the records of R's installer.
class InstalledR final : public RRunner {
 public:
  [[nodiscard]] std::expected<ExitStatus, RunError> run_expression(
      std::string_view expression, std::string_view code, std::span<const platform::EnvironmentEntry> environment,
      platform::ChildOutput output) override;
  [[nodiscard]] std::expected<platform::CapturedRun, RunError> run_captured(std::string_view script) override;
};

// `statements`, with corvel's own R `code` when they call it, as one R script for people to
// read and for Rscript to run: the statements first, as they are, then corvel's R, then the
// loop that runs them as a run does.
[[nodiscard]] std::string printable_script(std::string_view statements, std::string_view code);

// The line to print after the report of `error` when it says that R was not found: where
// the search looked and what to do; empty for any other error.
[[nodiscard]] std::string r_not_found_hint(const RunError& error);

}  // namespace corvel
