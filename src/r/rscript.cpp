#include "r/rscript.hpp"

#include <algorithm>

namespace corvel {
namespace {

// What R's front end or its echo acts on wherever it stands in the expression.
constexpr std::string_view FRONT_END_SPECIALS = "\t\r~*?\\";

// Whether R's POSIX front end could change `expression` on its way to R: a tab splits it into
// separate arguments, a carriage return before a line feed is lost, "~" can start a "~+~" or
// "~n~" that R decodes, "*", "?" and "[" make a glob of it, and an echo that reads escapes
// rewrites backslashes. The expression is corvel's own code, in which quotes only delimit string
// literals and every value is one. R's own indexing brackets, outside the literals, stay on the
// -e path: the glob they make is the whole expression, spaces and line feeds written as "~+~"
// and "~n~", and only a path spelled like corvel's code could match it.
bool front_end_would_change(std::string_view expression) {
  char quote = 0;  // the quote of the string literal being read, if any
  for (char c : expression) {
    if (FRONT_END_SPECIALS.find(c) != std::string_view::npos) return true;
    if (quote == 0 && (c == '"' || c == '\'' || c == '`')) {
      quote = c;
    } else if (c == quote) {
      // No backslash has come (it would have ended the scan), so no quote is escaped.
      quote = 0;
    } else if (quote != 0 && c == '[') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::size_t r_counted_length(std::string_view expression, platform::OsFamily family) {
  std::size_t length = expression.size();
  if (family == platform::OsFamily::posix) {
    for (char c : expression)
      if (c == ' ' || c == '\n') length += 2;
  }
  return length;
}

ExpressionChannel expression_channel(std::string_view expression, platform::OsFamily family) {
  const bool through_front_end = family == platform::OsFamily::posix;
  if (r_counted_length(expression, family) + 2 <= R_EXPRESSION_BUFFER &&
      !(through_front_end && front_end_would_change(expression)))
    return ExpressionChannel::argument;
  return ExpressionChannel::variable;
}

std::vector<VariablePart> variable_parts(std::string_view name, std::string_view text) {
  std::vector<VariablePart> parts;
  while (!text.empty()) {
    std::size_t size = std::min(text.size(), VARIABLE_PART_LIMIT);
    // Back to the start of a character: a UTF-8 continuation byte is 10xxxxxx.
    while (size < text.size() && size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    if (size == 0) size = std::min(text.size(), VARIABLE_PART_LIMIT);
    parts.push_back({parts.empty() ? std::string(name) : std::string(name) + "_" + std::to_string(parts.size() + 1),
                     text.substr(0, size)});
    text.remove_prefix(size);
  }
  return parts;
}

}  // namespace corvel
