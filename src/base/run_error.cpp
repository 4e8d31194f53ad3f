#include "base/run_error.hpp"

#include "text/quote.hpp"

namespace corvel {

RunError RunError::message(std::string_view text) { return RunError{std::string(text)}; }

RunError RunError::system(platform::SystemError error) { return RunError{std::move(error)}; }

RunError RunError::internal_failure(std::string_view text) { return RunError{std::string(text), true}; }

RunError RunError::interrupted_by_signal(ExitStatus status) { return RunError{std::string(), false, status}; }

std::string diagnostic_form(const RunError& error) {
  if (const auto* message = std::get_if<std::string>(&error.value)) return text::quote_escaped(*message);
  return platform::diagnostic_form(std::get<platform::SystemError>(error.value));
}

std::string error_report(const RunError& error) {
  if (error.interrupted != 0) return {};
  if (error.internal) return std::get<std::string>(error.value) + "\n";
  return "Error: " + diagnostic_form(error) + "\n";
}

ExitStatus exit_status_of(const RunError& error) {
  if (error.interrupted != 0) return error.interrupted;
  return error.internal ? INTERNAL_FAILURE_STATUS : FAILURE_STATUS;
}

}  // namespace corvel
