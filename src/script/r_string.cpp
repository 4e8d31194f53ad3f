#include "script/r_string.hpp"

#include "platform/os_family.hpp"
#include "text/unicode.hpp"

namespace corvel {
namespace {

// What R's front end would act on: a tab splits the expression into separate arguments,
// "*", "?" and "[" make a glob of it, "~" can start a "~+~" or "~n~" that R decodes, and an
// echo that reads escapes would rewrite any backslash (and with it, a quote escaped by one).
constexpr std::string_view FRONT_END_SPECIALS = "\t~*?[\\\"";

// The UTF-8 length of a sequence that starts with lead byte `b`; only read in valid UTF-8.
std::size_t sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// The bidirectional controls are E2 80 AA-AE and E2 81 A6-A9 in UTF-8; these three bytes
// form a whole character even in otherwise invalid text.
bool is_bidi_control_at(std::string_view text, std::size_t pos) {
  if (pos + 3 > text.size() || text[pos] != '\xE2') return false;
  const auto second = static_cast<unsigned char>(text[pos + 1]);
  const auto third = static_cast<unsigned char>(text[pos + 2]);
  return (second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

bool is_front_end_special(char c, RStringFlavour flavour) {
  return flavour == RStringFlavour::front_end && FRONT_END_SPECIALS.find(c) != std::string_view::npos;
}

bool needs_escapes(std::string_view text, RStringFlavour flavour) {
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (is_bidi_control_at(text, pos) || is_front_end_special(text[pos], flavour)) return true;
  }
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
void append_plain(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

void append_escaped(std::string& out, std::string_view text, RStringFlavour flavour) {
  // Without a valid decoding there is no character to escape: such bytes stay raw.
  const bool escape_non_ascii = flavour == RStringFlavour::front_end && text::is_valid_utf8(text);
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (is_bidi_control_at(text, pos) || (escape_non_ascii && byte >= 0x80)) {
      const std::size_t length = sequence_length(byte);
      append_unicode_escape(out, text::to_scalars(text.substr(pos, length))[0]);
      pos += length;
    } else if (is_front_end_special(text[pos], flavour)) {
      append_unicode_escape(out, byte);
      ++pos;
    } else {
      append_plain(out, text.substr(pos, 1));
      ++pos;
    }
  }
}

}  // namespace

RStringFlavour native_r_string_flavour() {
  // R's front end is a shell script everywhere but on Windows, where Rscript starts R itself.
  return platform::OS_FAMILY == platform::OsFamily::windows ? RStringFlavour::direct : RStringFlavour::front_end;
}

std::string r_string(std::string_view text, RStringFlavour flavour) {
  std::string literal;
  literal.reserve(text.size() + 2);
  literal += '"';
  if (needs_escapes(text, flavour)) {
    append_escaped(literal, text, flavour);
  } else {
    append_plain(literal, text);
  }
  literal += '"';
  return literal;
}

std::string r_string(std::string_view text) { return r_string(text, native_r_string_flavour()); }

}  // namespace corvel
