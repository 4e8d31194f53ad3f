#include "platform/windows_text.hpp"

#include "text/unicode.hpp"

namespace corvel::platform {
namespace {

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

std::string wtf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      char32_t low = text[++i];
      text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), text::Utf8Form::generalised);
    } else {
      text::append_utf8(out, unit, text::Utf8Form::generalised);
    }
  }
  return out;
}

std::optional<std::u16string> utf16_from_wtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const text::Utf8Step step = text::decode_utf8(text.substr(i), text::Utf8Form::generalised);
    if (!step.valid) return std::nullopt;
    append_utf16(out, step.scalar);
    i += step.length;
  }
  return out;
}

bool is_pty_input_pipe_name(std::string_view pipe_name) {
  // "\<runtime>-<key>-pty<N>-from-master", where the runtime is msys or cygwin.
  std::string_view rest = pipe_name;
  if (rest.starts_with("\\msys-"))
    rest.remove_prefix(6);
  else if (rest.starts_with("\\cygwin-"))
    rest.remove_prefix(8);
  else
    return false;
  std::size_t pty = rest.find("-pty");
  if (pty == 0 || pty == std::string_view::npos) return false;
  rest.remove_prefix(pty + 4);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  return digits > 0 && rest.substr(digits) == "-from-master";
}

}  // namespace corvel::platform
