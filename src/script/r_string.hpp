#pragma once

#include <string>
#include <string_view>

namespace corvel {

// How R literals must be written for the way the expression travels to R.
enum class RStringFlavour {
  // The expression reaches R's parser as it was written (Windows).
  direct,
  // The expression passes through R's shell-script front end (Linux, macOS), which splits it
  // again at tabs, globs it against the working folder, decodes "~+~" and "~n~", and may run
  // it through an echo that reads backslash escapes.
  front_end,
};

// The flavour for the platform corvel runs on.
[[nodiscard]] RStringFlavour native_r_string_flavour();

// `text` as an R string literal that R reads back byte for byte, written for `flavour`.
//
// A text without characters that need an escape is written as before: backslashes doubled,
// then a backslash before each double quote, all in double quotes. The bidirectional controls
// (U+202A-U+202E, U+2066-U+2069), which R's parser refuses raw, always become \u escapes. With
// `front_end`, the characters the front end would change (tab, "~", "*", "?", "[") and the
// backslash and double quote become \u escapes as well, the only form that neither dash's nor
// macOS's /bin/sh echo rewrites; such a literal writes every other non-ASCII character as an
// escape too, because R decodes raw bytes beside \u escapes in the locale's encoding.
//
// The only way a user's or R's text enters generated R code.
[[nodiscard]] std::string r_string(std::string_view text, RStringFlavour flavour);

// `text` as an R string literal for this platform.
[[nodiscard]] std::string r_string(std::string_view text);

}  // namespace corvel
