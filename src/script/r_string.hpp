#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvel {

// `text` as an R string literal that R's parser reads back byte for byte: backslashes doubled,
// then a backslash before each double quote, all in double quotes. The bidirectional controls
// (U+202A-U+202E, U+2066-U+2069), which R's parser refuses raw, become \u escapes, and a literal
// that holds one writes every other non-ASCII character as an escape too, because R decodes raw
// bytes beside \u escapes in the locale's encoding. Every other byte stays as it is. The
// literal is the same on every platform: what R's POSIX front end would change in it is kept
// from that front end by the channel that carries the expression (see expression_channel).
//
// The only way a user's or R's text enters generated R code.
[[nodiscard]] std::string r_string(std::string_view text);

// The r_string literals of `texts`, joined with ", ": the inside of an R c(...).
[[nodiscard]] std::string r_string_list(const std::vector<std::string>& texts);

}  // namespace corvel
