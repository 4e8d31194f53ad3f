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

constexpr std::string_view TOO_MUCH_R =
    "the run is too large to hand to R ({} bytes of R, and R can be handed at most {})";
constexpr std::string_view TOO_MUCH_R_HINT = "install the packages in several runs";

// Run Rscript with `args` as `run` runs a program: found by the program search, or else where
// R's installer recorded it.
template <typename Run>
auto run_rscript(const Run& run) -> decltype(run(RSCRIPT)) {
  auto outcome = run(RSCRIPT);
  if (outcome || outcome.error() != platform::program_not_found()) return outcome;
  if (std::optional<std::string> registered = registered_rscript()) return run(*registered);
  return outcome;
}

// How Rscript is started for one expression: its arguments, and the variables of its
// environment, whose names and values it owns.
struct Invocation {
  std::vector<std::string> args;
  std::vector<VariablePart> variables;

  [[nodiscard]] std::vector<platform::EnvironmentEntry> environment() const {
    std::vector<platform::EnvironmentEntry> entries;
    for (const VariablePart& part : variables) entries.push_back({part.name, part.value});
    return entries;
  }
};

// The invocation that carries `expression`, and corvel's own R `code` before it when there is
// any, to R unchanged, or the error when the two are too large for a new process.
std::expected<Invocation, RunError> invocation(std::string_view expression, std::string_view code) {
  if (code.empty() && expression_channel(expression, platform::OS_FAMILY) == ExpressionChannel::argument)
    return Invocation{{std::string(EXPRESSION_FLAG), std::string(expression)}, {}};
  // Beyond what R takes as -e text (R would read its commands from standard input instead),
  // or text that R's POSIX front end would change: the variables skip the front end.
  const std::size_t size = expression.size() + code.size();
  if (size > R_TEXT_LIMIT) {
    return std::unexpected(RunError::refusal(
        text::format(TOO_MUCH_R, {std::to_string(size), std::to_string(R_TEXT_LIMIT)}), TOO_MUCH_R_HINT));
  }
  Invocation how{{std::string(EXPRESSION_FLAG), std::string(RUN_EXPRESSION_VARIABLE)}, {}};
  for (VariablePart& part : variable_parts(CODE_VARIABLE, code)) how.variables.push_back(std::move(part));
  for (VariablePart& part : variable_parts(EXPRESSION_VARIABLE, expression)) how.variables.push_back(std::move(part));
  return how;
}

constexpr std::string_view R_NOT_ON_PATH_HINT =
    "hint: Rscript was not found on PATH; install R, or put the folder holding Rscript on PATH";

// What --print writes around the statements and corvel's own R.
constexpr std::string_view PRINTED_HEADER =
    "# The R that this corvel run hands to R: its statements first, then corvel's own R, which\n"
    "# they call, then the loop that runs the statements. Rscript runs this file as it stands.\n";
constexpr std::string_view PRINTED_RUN =
    "for (statement in as.list(statements)[-1]) {\n"
    "  result <- withVisible(eval(statement, globalenv()))\n"
    "  if (result$visible) print(result$value)\n"
    "}\n";

}  // namespace

std::expected<ExitStatus, RunError> InstalledR::run_expression(std::string_view expression, std::string_view code,
                                                               std::span<const platform::EnvironmentEntry> extra,
                                                               platform::ChildOutput output) {
  auto how = invocation(expression, code);
  if (!how) return std::unexpected(how.error());
  std::vector<platform::EnvironmentEntry> environment = how->environment();
  environment.insert(environment.end(), extra.begin(), extra.end());
  auto status = run_rscript([&](std::string_view program) {
    return platform::run_program(program, how->args, R_ENDING, environment, output);
  });
  if (!status) return std::unexpected(RunError::system(status.error()));
  return *status;
}

std::expected<platform::CapturedRun, RunError> InstalledR::run_captured(std::string_view script) {
  auto how = invocation(script, {});
  if (!how) return std::unexpected(how.error());
  const std::vector<platform::EnvironmentEntry> environment = how->environment();
  auto run = run_rscript([&](std::string_view program) {
    return platform::run_program_captured(program, how->args, R_ENDING, environment);
  });
  if (!run) return std::unexpected(RunError::system(std::move(run.error())));
  return std::move(*run);
}

std::string printable_script(std::string_view statements, std::string_view code) {
  if (code.empty()) return std::string(statements) + "\n";
  std::string script(PRINTED_HEADER);
  script += "statements <- quote({\n";
  script += statements;
  script += "\n})\n\n";
  script += code;
  script += "\n\n";
  script += PRINTED_RUN;
  return script;
}

std::string r_not_found_hint(const RunError& error) {
  const auto* system = std::get_if<platform::SystemError>(&error.value);
  if (system == nullptr || *system != platform::program_not_found()) return {};
  // Elsewhere PATH is the only place searched.
  if (platform::OS_FAMILY != platform::OsFamily::windows) return std::string(R_NOT_ON_PATH_HINT);
  return std::string(R_NOT_FOUND_HINT);
}

}  // namespace corvel
