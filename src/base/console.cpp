#include "base/console.hpp"

#include <utility>

#include "platform/console.hpp"
#include "text/format.hpp"
#include "text/unicode.hpp"

namespace corvel {
namespace {

constexpr std::string_view PRINT_FAILED = "failed printing to stdout: {}";

}  // namespace

std::expected<void, RunError> SystemConsole::print(std::string_view text) {
  pending_.append(text);
  const std::size_t line_end = pending_.rfind('\n');
  if (line_end == std::string::npos) return {};
  const std::string complete = pending_.substr(0, line_end + 1);
  pending_.erase(0, line_end + 1);
  auto written = platform::write_stdout(complete);
  if (!written)
    return std::unexpected(
        RunError::internal_failure(text::format(PRINT_FAILED, {platform::diagnostic_form(written.error())})));
  return {};
}

std::expected<void, RunError> SystemConsole::flush() {
  const std::string pending = std::exchange(pending_, {});
  if (pending.empty()) return {};
  auto flushed = platform::write_stdout(pending);
  if (!flushed) return std::unexpected(RunError::system(std::move(flushed.error())));
  return {};
}

void SystemConsole::print_error(std::string_view text) { platform::write_stderr(text); }

std::expected<std::string, RunError> SystemConsole::read_line() {
  auto line = platform::read_stdin_line();
  if (!line) return std::unexpected(RunError::system(std::move(line.error())));
  if (!text::is_valid_utf8(*line)) return std::unexpected(RunError::system(platform::invalid_utf8_error()));
  return std::move(*line);
}

bool SystemConsole::is_interactive() { return platform::stdin_is_terminal(); }

bool SystemConsole::output_is_terminal() { return platform::stdout_is_terminal(); }

bool SystemConsole::error_is_terminal() { return platform::stderr_is_terminal(); }

}  // namespace corvel
