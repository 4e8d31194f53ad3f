#include "driver/run_error.hpp"

#include <cstdio>

#include "platform/console.hpp"
#include "text/unicode.hpp"

namespace corvel {
namespace {

using platform::SystemError;

std::string os_form(std::int32_t code) {
  std::string message = platform::os_error_message(code);
  // Some platforms end their message texts with a line break.
  while (!message.empty() && std::string_view(" \t\r\n").find(message.back()) != std::string_view::npos) {
    message.pop_back();
  }
  return "Os { code: " + std::to_string(code) +
         ", kind: " + std::string(platform::error_kind_name(platform::os_error_kind(code))) +
         ", message: " + quote_escaped(message) + " }";
}

std::string system_form(const SystemError& error) {
  switch (error.form) {
    case SystemError::Form::OsCode: return os_form(error.code);
    case SystemError::Form::KindWithText:
      return "Error { kind: " + std::string(platform::error_kind_name(error.kind)) +
             ", message: " + quote_escaped(error.text) + " }";
    case SystemError::Form::KindOnly: return "Kind(" + std::string(platform::error_kind_name(error.kind)) + ")";
  }
  return {};
}

}  // namespace

RunError RunError::message(std::string_view text) { return RunError{std::string(text)}; }

RunError RunError::system(SystemError error) { return RunError{std::move(error)}; }

std::string quote_escaped(std::string_view text) {
  std::string quoted = "\"";
  // Texts from other programs may hold anything; what is not UTF-8 shows as U+FFFD.
  for (char32_t c : text::to_scalars(text::decode_lossy(text))) {
    switch (c) {
      case U'"': quoted += "\\\""; break;
      case U'\\': quoted += "\\\\"; break;
      case U'\t': quoted += "\\t"; break;
      case U'\r': quoted += "\\r"; break;
      case U'\n': quoted += "\\n"; break;
      case U'\0': quoted += "\\0"; break;
      default:
        if (!text::is_printable(c) || text::is_combining_mark(c)) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
          quoted += escape;
        } else {
          text::append_utf8(quoted, c);
        }
    }
  }
  quoted += '"';
  return quoted;
}

std::string diagnostic_form(const RunError& error) {
  if (const auto* message = std::get_if<std::string>(&error.value)) return quote_escaped(*message);
  return system_form(std::get<SystemError>(error.value));
}

void report_error(const RunError& error) { platform::write_stderr("Error: " + diagnostic_form(error) + "\n"); }

}  // namespace corvel
