#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/system_error.hpp"

namespace corvel {

// The tool's one error value: a message, or what a platform facility reported. It travels up
// unchanged and is reported once, by the entry point.
struct RunError {
  std::variant<std::string, platform::SystemError> value;

  // A message error holding a copy of `text`.
  [[nodiscard]] static RunError message(std::string_view text);
  // A system error holding `error`.
  [[nodiscard]] static RunError system(platform::SystemError error);

  friend bool operator==(const RunError&, const RunError&) = default;
};

// The one-line diagnostic form of `error`, as the report line shows it: a message in double
// quotes, escaped as text::quote_escaped does; a system error in its structure form.
[[nodiscard]] std::string diagnostic_form(const RunError& error);

// Write "Error: ", the diagnostic form of `error` and a line feed to standard error.
void report_error(const RunError& error);

}  // namespace corvel
