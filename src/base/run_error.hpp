#pragma once

// The tool's one error value and the exit statuses. Every module above base/ may include it;
// it builds on the platform's SystemError and knows nothing of the modules above it.

#include <string>
#include <string_view>
#include <variant>

#include "base/exit_status.hpp"
#include "platform/system_error.hpp"

namespace corvel {

// A failure of the run: a message, or what a platform facility reported. It travels up
// unchanged and is reported once, by the entry point.
struct RunError {
  std::variant<std::string, platform::SystemError> value;
  // A failure of the tool itself (a write to standard output that failed): reported as its
  // bare message, and the run ends with INTERNAL_FAILURE_STATUS instead of FAILURE_STATUS.
  bool internal = false;
  // What the user can do about it, for a line of its own after the report; empty when nothing.
  std::string hint;
  // Set when a termination signal reached us and ended the step: the run ends with this status
  // (128 plus the signal's number), and nothing is reported.
  ExitStatus interrupted = 0;
  // Set when the request was refused before R started, as a refused command line is: the run
  // ends with USAGE_ERROR_STATUS.
  bool refused = false;

  // A message error holding a copy of `text`, and the next step `hint` when there is one.
  [[nodiscard]] static RunError message(std::string_view text, std::string_view hint = {});
  // A system error holding `error`.
  [[nodiscard]] static RunError system(platform::SystemError error);
  // An internal failure whose report is `text`.
  [[nodiscard]] static RunError internal_failure(std::string_view text);
  // A request refused before R started, for the reason `text`, and the next step `hint`.
  [[nodiscard]] static RunError refusal(std::string_view text, std::string_view hint = {});
  // A step ended by a termination signal that reached us; `status` is 128 plus its number.
  [[nodiscard]] static RunError interrupted_by_signal(ExitStatus status);

  friend bool operator==(const RunError&, const RunError&) = default;
};

// The one-line diagnostic form of `error`, as the report line shows it: a message in double
// quotes, escaped as text::quote_escaped does; a system error in its structure form.
[[nodiscard]] std::string diagnostic_form(const RunError& error);

// The report of `error` for standard error, line feed included: "Error: " and its diagnostic
// form, or an internal failure's bare message, then "hint: " and its hint when it has one;
// empty for a run ended by a signal.
[[nodiscard]] std::string error_report(const RunError& error);

// The status a run that failed with `error` ends with.
[[nodiscard]] ExitStatus exit_status_of(const RunError& error);

}  // namespace corvel
