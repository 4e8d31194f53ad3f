#include "base/run_error.hpp"

#include "text/quote.hpp"

namespace corvel {

RunError RunError::message(std::string_view text, std::string_view hint) {
  return RunError{std::string(text), false, std::string(hint)};
}

RunError RunError::system(platform::SystemError error) { return RunError{std::move(error), false, {}}; }

RunError RunError::internal_failure(std::string_view text) { return RunError{std::string(text), true, {}}; }

std::string diagnostic_form(const RunError& error) {
  if (const auto* message = std::get_if<std::string>(&error.value)) return text::quote_escaped(*message);
  return platform::diagnostic_form(std::get<platform::SystemError>(error.value));
}

std::string error_report(const RunError& error) {
  if (error.internal) return std::get<std::string>(error.value) + "\n";
  std::string report = "Error: " + diagnostic_form(error) + "\n";
  if (!error.hint.empty()) report += "hint: " + error.hint + "\n";
  return report;
}

ExitStatus exit_status_of(const RunError& error) { return error.internal ? INTERNAL_FAILURE_STATUS : FAILURE_STATUS; }

}  // namespace corvel
