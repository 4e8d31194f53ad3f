#include "driver/driver.hpp"

#include <vector>

#include "build_config.hpp"
#include "cli/command_line.hpp"
#include "mirrors/choose_mirror.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"
#include "platform/process_state.hpp"
#include "script/install_script.hpp"
#include "script/rscript.hpp"
#include "text/format.hpp"

namespace corvel {
namespace {

constexpr std::uint32_t FAILURE_STATUS = 1;

constexpr std::string_view EXPRESSION_TOO_LONG =
    "the R expression is too long to hand to R ({} bytes); install fewer packages at a time";

}  // namespace

const std::string_view DEFAULT_REPOSITORY = build::DEFAULT_REPOSITORY;

std::expected<std::string, RunError> select_repository(const Cli& cli) {
  if (!cli.country) return std::string(DEFAULT_REPOSITORY);
  return choose_mirror(*cli.country);
}

std::expected<std::uint32_t, RunError> run_rscript(std::string_view expression) {
  const ExpressionChannel channel = expression_channel(expression, platform::OS_FAMILY);
  if (channel == ExpressionChannel::too_long) {
    return std::unexpected(RunError::message(text::format(EXPRESSION_TOO_LONG, {std::to_string(expression.size())})));
  }
  // Anything we printed must be out before R starts writing to the same stream.
  if (auto flushed = platform::flush_stdout(); !flushed) return std::unexpected(RunError::system(flushed.error()));
  std::expected<platform::ExitStatus, platform::SystemError> status;
  if (channel == ExpressionChannel::argument) {
    status = platform::run_program(RSCRIPT, {std::string(EXPRESSION_FLAG), std::string(expression)});
  } else {
    // Beyond what R takes as -e text (R would read its commands from standard input instead),
    // or text that R's POSIX front end would change: the variable skips the front end.
    const platform::EnvironmentEntry carrier{EXPRESSION_VARIABLE, expression};
    status = platform::run_program(RSCRIPT, {std::string(EXPRESSION_FLAG), std::string(RUN_EXPRESSION_VARIABLE)},
                                   {&carrier, 1});
  }
  if (!status) return std::unexpected(RunError::system(status.error()));
  return *status;
}

std::expected<void, RunError> run() {
  const Cli cli = parse_command_line();
  auto repository = select_repository(cli);
  if (!repository) return std::unexpected(repository.error());
  auto expression = build_install_script(cli, *repository);
  if (!expression) return std::unexpected(expression.error());
  if (cli.print) {
    platform::print_out(*expression);
    platform::print_out("\n");
    return {};
  }
  auto status = run_rscript(*expression);
  if (!status) return std::unexpected(status.error());
  if (*status != 0) platform::exit_process(*status);
  return {};
}

std::uint32_t run_and_report() {
  auto outcome = run();
  if (outcome) return 0;
  report_error(outcome.error());
  if (const auto* system = std::get_if<platform::SystemError>(&outcome.error().value)) {
    if (std::string hint = platform::not_found_hint(*system); !hint.empty()) platform::write_stderr(hint + "\n");
  }
  return FAILURE_STATUS;
}

}  // namespace corvel
