#include "script/r_script.hpp"

#include <algorithm>

namespace corvel {
namespace {

constexpr std::string_view STATEMENT_SEPARATOR = "; ";
constexpr std::string_view LINE_SEPARATOR = "\n";
// The install's own statements are joined on one line while it stays this short, like the
// words of a paragraph; a longer run of them goes on after a line break.
constexpr std::size_t LINE_LIMIT = 200;

// The length of the first line of `text`, and of its last.
std::size_t first_line_length(std::string_view text) { return std::min(text.find('\n'), text.size()); }
std::size_t last_line_length(std::string_view text) {
  const std::size_t start = text.rfind('\n');
  return start == std::string_view::npos ? text.size() : text.size() - start - 1;
}

// A call whose arguments fit on a line of this length stands on one line; a vector's items are
// wrapped at it.
constexpr std::size_t CALL_LINE_LIMIT = 100;
constexpr std::string_view CONTINUATION = "\n    ";

}  // namespace

std::string r_call(std::string_view function, const std::vector<std::string>& arguments) {
  std::size_t length = function.size() + 2;
  for (const std::string& argument : arguments) length += argument.size() + 2;
  const bool one_line = length <= CALL_LINE_LIMIT;
  std::string call(function);
  call += '(';
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) call += ',';
    if (one_line) {
      if (i > 0) call += ' ';
      call += arguments[i];
      continue;
    }
    // An argument that spans lines itself is indented with the rest.
    call += "\n  ";
    for (char c : arguments[i]) call += c == '\n' ? std::string("\n  ") : std::string(1, c);
  }
  call += one_line ? ")" : "\n)";
  return call;
}

std::string r_vector(const std::vector<std::string>& items) {
  std::string vector = "c(";
  std::size_t line = vector.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      vector += ',';
      if (line + 2 + items[i].size() > CALL_LINE_LIMIT) {
        vector += CONTINUATION;
        line = CONTINUATION.size() - 1;
      } else {
        vector += ' ';
        line += 2;
      }
    }
    vector += items[i];
    line += items[i].size();
  }
  return vector + ")";
}

void RScript::add(std::string statement) { lines_.push_back({std::move(statement), false}); }

void RScript::add_own(std::string statement) {
  lines_.push_back({std::move(statement), true});
  calls_corvel_ = true;
}

std::string RScript::text() const {
  std::string text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0 && (lines_[i - 1].own || lines_[i].own)) {
      text += LINE_SEPARATOR;
    } else if (i > 0) {
      const bool fits =
          last_line_length(text) + STATEMENT_SEPARATOR.size() + first_line_length(lines_[i].text) <= LINE_LIMIT;
      text += fits ? STATEMENT_SEPARATOR : ";\n";
    }
    text += lines_[i].text;
  }
  return text;
}

}  // namespace corvel
