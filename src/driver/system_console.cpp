#include "driver/system_console.hpp"

#include "platform/console.hpp"
#include "text/format.hpp"

namespace corvel {
namespace {

constexpr std::string_view PRINT_FAILED = "failed printing to stdout: {}";

}  // namespace

std::expected<void, RunError> SystemConsole::print(std::string_view text) {
  auto written = platform::write_stdout(text);
  if (!written)
    return std::unexpected(
        RunError::internal_failure(text::format(PRINT_FAILED, {platform::diagnostic_form(written.error())})));
  return {};
}

std::expected<void, RunError> SystemConsole::flush() {
  auto flushed = platform::flush_stdout();
  if (!flushed) return std::unexpected(RunError::system(std::move(flushed.error())));
  return {};
}

void SystemConsole::print_error(std::string_view text) { platform::write_stderr(text); }

std::expected<std::string, RunError> SystemConsole::read_line() {
  auto line = platform::read_stdin_line();
  if (!line) return std::unexpected(RunError::system(std::move(line.error())));
  return std::move(*line);
}

bool SystemConsole::is_interactive() { return platform::stdin_is_terminal(); }

bool SystemConsole::output_is_terminal() { return platform::stdout_is_terminal(); }

bool SystemConsole::error_is_terminal() { return platform::stderr_is_terminal(); }

}  // namespace corvel
