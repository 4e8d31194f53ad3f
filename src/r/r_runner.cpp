#include "r/r_runner.hpp"

#include <vector>

#include "platform/os_family.hpp"
#include "r/r_ending.hpp"
#include "r/r_registry.hpp"
#include "r/rscript.hpp"
#include "text/format.hpp"
#include "text/unicode.hpp"

namespace corvel {
namespace {

// Only Windows refuses an expression, for the size of its environment variables, which count
// UTF-16 code units.
constexpr std::string_view EXPRESSION_TOO_LONG =
    "the R expression is too long to hand to R ({} UTF-16 code units); install fewer packages at a time";

// Run Rscript with `args` as `run` runs a program: found by the program search, or else where
// R's installer recorded it.
template <typename Run>
auto run_rscript(const Run& run) -> decltype(run(RSCRIPT)) {
  auto outcome = run(RSCRIPT);
  if (outcome || outcome.error() != platform::program_not_found()) return outcome;
  if (std::optional<std::string> registered = registered_rscript()) return run(*registered);
  return outcome;
}

// How Rscript is started for one expression.
struct Invocation {
  std::vector<std::string> args;
  std::vector<platform::EnvironmentEntry> environment;
};

// The invocation that carries `expression` to R unchanged, or the error when none can.
std::expected<Invocation, RunError> invocation(std::string_view expression) {
  const ExpressionChannel channel = expression_channel(expression, platform::OS_FAMILY);
  if (channel == ExpressionChannel::too_long) {
    return std::unexpected(
        RunError::message(text::format(EXPRESSION_TOO_LONG, {std::to_string(text::utf16_length(expression))})));
  }
  if (channel == ExpressionChannel::argument)
    return Invocation{{std::string(EXPRESSION_FLAG), std::string(expression)}, {}};
  // Beyond what R takes as -e text (R would read its commands from standard input instead),
  // or text that R's POSIX front end would change: the variable skips the front end.
  return Invocation{{std::string(EXPRESSION_FLAG), std::string(RUN_EXPRESSION_VARIABLE)},
                    {{EXPRESSION_VARIABLE, expression}}};
}

constexpr std::string_view R_NOT_ON_PATH_HINT =
    "hint: Rscript was not found on PATH; install R, or put the folder holding Rscript on PATH";

}  // namespace

std::expected<ExitStatus, RunError> InstalledR::run_expression(std::string_view expression) {
  auto how = invocation(expression);
  if (!how) return std::unexpected(how.error());
  auto status = run_rscript(
      [&](std::string_view program) { return platform::run_program(program, how->args, R_ENDING, how->environment); });
  if (!status) return std::unexpected(RunError::system(status.error()));
  return *status;
}

std::expected<platform::CapturedRun, RunError> InstalledR::run_captured(std::string_view script) {
  auto how = invocation(script);
  if (!how) return std::unexpected(how.error());
  auto run = run_rscript([&](std::string_view program) {
    return platform::run_program_captured(program, how->args, R_ENDING, how->environment);
  });
  if (!run) return std::unexpected(RunError::system(std::move(run.error())));
  return std::move(*run);
}

std::string r_not_found_hint(const RunError& error) {
  const auto* system = std::get_if<platform::SystemError>(&error.value);
  if (system == nullptr || *system != platform::program_not_found()) return {};
  // Elsewhere PATH is the only place searched.
  if (platform::OS_FAMILY != platform::OsFamily::windows) return std::string(R_NOT_ON_PATH_HINT);
  return std::string(R_NOT_FOUND_HINT);
}

}  // namespace corvel
