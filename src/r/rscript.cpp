#include "r/rscript.hpp"

namespace corvel {
namespace {

// The UTF-16 code units of UTF-8 (or WTF-8) `text`: one for each lead byte, two for a
// character beyond the Basic Multilingual Plane.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

}  // namespace

std::size_t r_counted_length(std::string_view expression, platform::OsFamily family) {
  std::size_t length = expression.size();
  if (family == platform::OsFamily::posix) {
    for (char c : expression) {
      if (c == ' ' || c == '\n') length += 2;
    }
  }
  return length;
}

ExpressionChannel expression_channel(std::string_view expression, platform::OsFamily family) {
  if (r_counted_length(expression, family) + 2 <= R_EXPRESSION_BUFFER) return ExpressionChannel::argument;
  if (family == platform::OsFamily::windows &&
      EXPRESSION_VARIABLE.size() + 1 + utf16_length(expression) + 1 > WINDOWS_ENVIRONMENT_ENTRY_LIMIT) {
    return ExpressionChannel::too_long;
  }
  return ExpressionChannel::variable;
}

}  // namespace corvel
