#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.hpp"
#include "base/run_error.hpp"
#include "mirrors/mirror_list.hpp"
#include "r/r_runner.hpp"

namespace corvel {

// Lowest similarity that makes a mirror a match without the query being part of its fields.
inline constexpr double FUZZY_THRESHOLD = 0.83;

// Most matches that are listed and can be chosen.
inline constexpr std::size_t MAX_LISTED = 10;

// Added to the similarity of a mirror whose fields contain the query, so that such a mirror
// ranks above every match by similarity alone.
inline constexpr double SUBSTRING_BONUS = 1.0;

// The start of the URL of every mirror that can be chosen: like R's own mirror choice,
// corvel offers no mirror whose packages could be altered on their way.
inline constexpr std::string_view SECURE_URL_PREFIX = "https://";

// A mirror that matched the query, and how well.
struct Match {
  const Mirror* mirror = nullptr;
  double score = 0.0;
};

// The query that `country` stands for: trimmed, then lowercased.
[[nodiscard]] std::string mirror_query(std::string_view country);

// The score of `mirror` against `query` (trimmed and lowercased), or nothing when it is no
// match: 1.0 plus the best similarity of name, country and city when "name country city"
// contains the query, the similarity alone when it reaches FUZZY_THRESHOLD.
[[nodiscard]] std::optional<double> match_score(const Mirror& mirror, std::string_view query);

// The `mirrors` that match `query`, best first; equal scores keep the order of `mirrors`.
// An empty query matches nothing.
[[nodiscard]] std::vector<Match> rank_mirrors(std::span<const Mirror> mirrors, std::string_view query);

// The name that R's mirror list uses for the country that `query` (trimmed and lowercased)
// commonly names, such as "UK" for "united kingdom"; nothing for any other query.
[[nodiscard]] std::optional<std::string_view> country_alias(std::string_view query);

// The number in a trimmed, non-empty prompt `answer`: an optional plus sign and ASCII digits
// that fit in 64 bits, or nothing.
[[nodiscard]] std::optional<std::uint64_t> parse_selection(std::string_view answer);

// List the https `mirrors` that match `country` (or, when none does, its alias) on `console`
// and pick one: the only match, the first when `console` is not interactive, else the one the
// user names; returns its URL.
[[nodiscard]] std::expected<std::string, RunError> choose_from(std::span<const Mirror> mirrors,
                                                               std::string_view country, Console& console);

// Ask `r` for its CRAN mirrors, list those that match `country` on `console` and pick one, by
// itself or by asking on a terminal; returns the chosen mirror's URL.
[[nodiscard]] std::expected<std::string, RunError> choose_mirror(std::string_view country, Console& console,
                                                                 RRunner& r);

}  // namespace corvel
