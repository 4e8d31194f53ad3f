#include "text/quote.hpp"

#include <cstdio>

#include "text/unicode.hpp"

namespace corvel::text {

std::string quote_escaped(std::string_view text) {
  std::string quoted = "\"";
  // Texts from other programs may hold anything; what is not UTF-8 shows as U+FFFD.
  for (char32_t c : to_scalars(decode_lossy(text))) {
    switch (c) {
      case U'"': quoted += "\\\""; break;
      case U'\\': quoted += "\\\\"; break;
      case U'\t': quoted += "\\t"; break;
      case U'\r': quoted += "\\r"; break;
      case U'\n': quoted += "\\n"; break;
      case U'\0': quoted += "\\0"; break;
      default:
        if (!is_printable(c) || is_combining_mark(c)) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
          quoted += escape;
        } else {
          append_utf8(quoted, c);
        }
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace corvel::text
