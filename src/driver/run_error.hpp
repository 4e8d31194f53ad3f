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

// `text` in double quotes, with quotes, backslashes, control characters, characters that are
// not printable and combining marks escaped, so that it always fits on one line.
[[nodiscard]] std::string quote_escaped(std::string_view text);

// The one-line diagnostic form of `error`, as the report line shows it.
[[nodiscard]] std::string diagnostic_form(const RunError& error);

// Write "Error: ", the diagnostic form of `error` and a line feed to standard error.
void report_error(const RunError& error);

}  // namespace corvel
