#include "script/r_string.hpp"

namespace corvel {

std::string r_string(std::string_view text) {
  std::string literal;
  literal.reserve(text.size() + 2);
  literal += '"';
  // Doubling backslashes and escaping quotes in one pass is the same as doing the two in
  // order: each output piece comes from exactly one input character.
  for (char c : text) {
    if (c == '\\') {
      literal += "\\\\";
    } else if (c == '"') {
      literal += "\\\"";
    } else {
      literal += c;
    }
  }
  literal += '"';
  return literal;
}

}  // namespace corvel
