#include "base/run_error.hpp"

#include "text/quote.hpp"

namespace corvel {

RunError RunError::message(std::string_view text, std::string_view hint) {
  RunError error;
  error.value = std::string(text);
  error.hint = hint;
  return error;
}

RunError RunError::system(platform::SystemError error) {
  RunError run_error;
  run_error.value = std::move(error);
  return run_error;
}

RunError RunError::internal_failure(std::string_view text) {
  RunError error;
  error.value = std::string(text);
  error.internal = true;
  return error;
}

RunError RunError::refusal(std::string_view text, std::string_view hint) {
  RunError error = message(text, hint);
  error.refused = true;
  return error;
}

RunError RunError::interrupted_by_signal(ExitStatus status) {
  RunError error;
  error.interrupted = status;
  return error;
}

std::string diagnostic_form(const RunError& error) {
  if (const auto* message = std::get_if<std::string>(&error.value)) return text::quote_escaped(*message);
  return platform::diagnostic_form(std::get<platform::SystemError>(error.value));
}

std::string error_report(const RunError& error) {
  if (error.interrupted != 0) return {};
  if (error.internal) return std::get<std::string>(error.value) + "\n";
  std::string report = "Error: " + diagnostic_form(error) + "\n";
  if (!error.hint.empty()) report += "hint: " + error.hint + "\n";
  return report;
}

ExitStatus exit_status_of(const RunError& error) {
  if (error.interrupted != 0) return error.interrupted;
  if (error.refused) return USAGE_ERROR_STATUS;
  return error.internal ? INTERNAL_FAILURE_STATUS : FAILURE_STATUS;
}

}  // namespace corvel
