#include "driver/run_error.hpp"

#include "platform/console.hpp"
#include "text/quote.hpp"

namespace corvel {

RunError RunError::message(std::string_view text) { return RunError{std::string(text)}; }

RunError RunError::system(platform::SystemError error) { return RunError{std::move(error)}; }

std::string diagnostic_form(const RunError& error) {
  if (const auto* message = std::get_if<std::string>(&error.value)) return text::quote_escaped(*message);
  return platform::diagnostic_form(std::get<platform::SystemError>(error.value));
}

void report_error(const RunError& error) { platform::write_stderr("Error: " + diagnostic_form(error) + "\n"); }

}  // namespace corvel
