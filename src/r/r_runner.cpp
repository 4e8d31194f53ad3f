#include "r/r_runner.hpp"

#include <vector>

#include "platform/os_family.hpp"
#include "r/r_registry.hpp"
#include "r/rscript.hpp"
#include "text/format.hpp"

namespace corvel {
namespace {

constexpr std::string_view EXPRESSION_TOO_LONG =
    "the R expression is too long to hand to R ({} bytes); install fewer packages at a time";

// Run Rscript with `args` as `run` runs a program: found by the program search, or else where
// R's installer recorded it.
template <typename Run>
auto run_rscript(const Run& run) -> decltype(run(RSCRIPT)) {
  auto outcome = run(RSCRIPT);
  if (outcome || outcome.error() != platform::program_not_found()) return outcome;
  if (std::optional<std::string> registered = registered_rscript()) return run(*registered);
  return outcome;
}

}  // namespace

std::expected<ExitStatus, RunError> InstalledR::run_expression(std::string_view expression) {
  const ExpressionChannel channel = expression_channel(expression, platform::OS_FAMILY);
  if (channel == ExpressionChannel::too_long) {
    return std::unexpected(RunError::message(text::format(EXPRESSION_TOO_LONG, {std::to_string(expression.size())})));
  }
  std::vector<std::string> args{std::string(EXPRESSION_FLAG), std::string(expression)};
  std::vector<platform::EnvironmentEntry> environment;
  if (channel == ExpressionChannel::variable) {
    // Beyond what R takes as -e text; R would read its commands from standard input instead.
    args[1] = RUN_EXPRESSION_VARIABLE;
    environment.push_back({EXPRESSION_VARIABLE, expression});
  }
  auto status = run_rscript(
      [&](std::string_view program) { return platform::run_program(program, args, environment); });
  if (!status) return std::unexpected(RunError::system(status.error()));
  return *status;
}

std::expected<platform::CapturedRun, RunError> InstalledR::run_captured(std::string_view script) {
  const std::vector<std::string> args{std::string(EXPRESSION_FLAG), std::string(script)};
  auto run = run_rscript([&](std::string_view program) { return platform::run_program_captured(program, args); });
  if (!run) return std::unexpected(RunError::system(std::move(run.error())));
  return std::move(*run);
}

std::string r_not_found_hint(const RunError& error) {
  // Elsewhere PATH is the only place searched, and the report says so already.
  if (platform::OS_FAMILY != platform::OsFamily::windows) return {};
  const auto* system = std::get_if<platform::SystemError>(&error.value);
  if (system == nullptr || *system != platform::program_not_found()) return {};
  return std::string(R_NOT_FOUND_HINT);
}

}  // namespace corvel
