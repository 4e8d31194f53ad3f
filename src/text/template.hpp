#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvel::text {

// A fixed text with named slots, such as "install.packages({packages}, repos = c({repos}))".
// A slot is a brace, a name of lower-case letters and underscores, and a closing brace; every
// other brace is text, so R code reads as it stands. The names are declared beside the text
// in the order render takes their values, and the compiler checks both ways: every slot is
// declared, every declared name is used, and render gets one value for each.
template <std::size_t N>
class Template {
 public:
  consteval Template(std::string_view text, const std::string_view (&names)[N]) : text_(text) {
    for (std::size_t i = 0; i < N; ++i) names_[i] = names[i];
    bool used[N]{};
    for (std::size_t pos = 0; pos < text_.size(); ++pos) {
      const std::size_t length = slot_length(text_, pos);
      if (length == 0) continue;
      used[index_of(text_.substr(pos + 1, length - 2))] = true;  // refuses an undeclared name
      pos += length - 1;
    }
    for (bool was_used : used)
      if (!was_used) throw "a declared slot does not appear in the template";
  }

  // The text with each slot replaced by the value given for its name, in declaration order.
  template <typename... Values>
  requires(sizeof...(Values) == N) [[nodiscard]] std::string render(const Values&... values) const {
    const std::string_view given[] = {std::string_view(values)...};
    std::string out;
    for (std::size_t pos = 0; pos < text_.size(); ++pos) {
      if (const std::size_t length = slot_length(text_, pos); length > 0) {
        out += given[index_of(text_.substr(pos + 1, length - 2))];
        pos += length - 1;
      } else {
        out += text_[pos];
      }
    }
    return out;
  }

  [[nodiscard]] constexpr std::string_view text() const { return text_; }

 private:
  // The length of the slot that starts at `pos`, braces included; 0 when none does.
  static constexpr std::size_t slot_length(std::string_view text, std::size_t pos) {
    if (text[pos] != '{') return 0;
    std::size_t end = pos + 1;
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '_')) ++end;
    return end > pos + 1 && end < text.size() && text[end] == '}' ? end - pos + 1 : 0;
  }

  constexpr std::size_t index_of(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i)
      if (names_[i] == name) return i;
    throw "the template has a slot that is not declared";
  }

  std::string_view text_;
  std::string_view names_[N]{};
};

}  // namespace corvel::text
