#include "script/r_string.hpp"

#include "text/unicode.hpp"

namespace corvel {
namespace {

// The bidirectional controls are E2 80 AA-AE and E2 81 A6-A9 in UTF-8; these three bytes
// form a whole character even in otherwise invalid text.
bool is_bidi_control_at(std::string_view text, std::size_t pos) {
  if (pos + 3 > text.size() || text[pos] != '\xE2') return false;
  const auto second = static_cast<unsigned char>(text[pos + 1]);
  const auto third = static_cast<unsigned char>(text[pos + 2]);
  return (second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

bool holds_bidi_control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size(); ++pos)
    if (is_bidi_control_at(text, pos)) return true;
  return false;
}

// \uXXXX, or \UXXXXXXXX beyond the Basic Multilingual Plane: always all digits, so that a
// following character can never be read as one more digit.
void append_unicode_escape(std::string& out, char32_t c) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  const bool wide = c > 0xFFFF;
  out += wide ? "\\U" : "\\u";
  for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) out += DIGITS[(c >> shift) & 0xF];
}

// Backslashes doubled, then a backslash before each double quote: one pass does both, as
// each output piece comes from exactly one input character.
void append_plain(std::string& out, char c) {
  if (c == '\\')
    out += "\\\\";
  else if (c == '"')
    out += "\\\"";
  else
    out += c;
}

}  // namespace

std::string r_string(std::string_view text) {
  std::string literal;
  literal.reserve(text.size() + 2);
  literal += '"';
  // Beside a \u escape R decodes raw bytes in the locale's encoding (under LANG=C, as
  // replacement characters), so a literal with escapes writes every character of valid UTF-8
  // as one. Without a valid decoding there is no character to escape: such bytes stay raw.
  const bool escape_non_ascii = holds_bidi_control(text) && text::is_valid_utf8(text);
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (is_bidi_control_at(text, pos) || (escape_non_ascii && byte >= 0x80)) {
      const text::Utf8Step step = text::decode_utf8(text.substr(pos));
      append_unicode_escape(literal, step.scalar);
      pos += step.length;
    } else {
      append_plain(literal, text[pos]);
      ++pos;
    }
  }
  literal += '"';
  return literal;
}

std::string r_string_list(const std::vector<std::string>& texts) {
  std::string list;
  for (const std::string& text : texts) {
    if (!list.empty()) list += ", ";
    list += r_string(text);
  }
  return list;
}

}  // namespace corvel
