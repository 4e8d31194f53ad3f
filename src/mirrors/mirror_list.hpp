#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_error.hpp"
#include "platform/process.hpp"
#include "r/r_runner.hpp"

namespace corvel {

// One CRAN mirror as R lists it. Every field is trimmed; `url` is never empty.
struct Mirror {
  std::string name;
  std::string country;
  std::string city;
  std::string url;

  friend bool operator==(const Mirror&, const Mirror&) = default;
};

// The R script that prints R's CRAN mirror table, one tab-separated row per mirror:
// name, country, city and URL, with tabs and line breaks inside a field turned into spaces.
inline constexpr std::string_view MIRROR_LIST_SCRIPT =
    "\n"
    "mirrors <- getCRANmirrors(all = FALSE, local.only = FALSE)\n"
    "url_col <- if (\"URL\" %in% names(mirrors)) \"URL\" else \"url\"\n"
    "for (i in seq_len(nrow(mirrors))) {\n"
    "    fields <- c(mirrors$Name[i], mirrors$Country[i], mirrors$City[i], mirrors[[url_col]][i])\n"
    "    fields <- gsub(\"[\\t\\n\\r]\", \" \", fields)\n"
    "    cat(paste(fields, collapse = \"\\t\"), \"\\n\", sep = \"\")\n"
    "}\n";

// Start of the error text when R fails; R's own standard error follows it.
inline constexpr std::string_view MIRROR_QUERY_FAILED = "failed to retrieve CRAN mirrors: ";

// Error text when R succeeds but prints no usable row.
inline constexpr std::string_view NO_MIRRORS_RETURNED = "no CRAN mirrors were returned by R";

// The lines of `text`, each without its line feed and a carriage return right before it;
// a last piece without a line feed counts only when it is not empty.
[[nodiscard]] std::vector<std::string_view> split_output_lines(std::string_view text);

// `field` with each of R's `<U+XXXX>` and `<U+XXXXXXXX>` escapes (upper-case hex, as R
// prints them) replaced by the character it names. R writes these for characters that its
// locale cannot show; an escape that names no scalar value, or U+0000, stays as it is.
[[nodiscard]] std::string decode_r_escapes(std::string_view field);

// The mirror in one row of R's output (`line`, valid UTF-8 without its line end), or nothing
// when the row has fewer than three tabs or a blank URL. Tabs after the third stay in the URL;
// R's escapes are decoded before each field is trimmed.
[[nodiscard]] std::optional<Mirror> parse_mirror_line(std::string_view line);

// The mirrors that a finished run of MIRROR_LIST_SCRIPT printed, or the error its status,
// standard error or empty output calls for.
[[nodiscard]] std::expected<std::vector<Mirror>, RunError> mirrors_from_run(const platform::CapturedRun& run);

// Run `r` once with MIRROR_LIST_SCRIPT and return its CRAN mirrors, in R's order; never empty.
[[nodiscard]] std::expected<std::vector<Mirror>, RunError> query_mirrors(RRunner& r);

}  // namespace corvel
