#pragma once

#include <string>
#include <string_view>

namespace corvel::text {

// `text` in double quotes, with quotes, backslashes, control characters, characters that are
// not printable and combining marks escaped, so that it always fits on one line. Bytes that
// are not UTF-8 show as U+FFFD.
[[nodiscard]] std::string quote_escaped(std::string_view text);

}  // namespace corvel::text
