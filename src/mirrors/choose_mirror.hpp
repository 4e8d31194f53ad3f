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

// What to try when no mirror matched.
inline constexpr std::string_view NO_MATCH_HINT =
    "try a country or city name as R's mirror list writes it (Germany, Tokyo), or give a repository with --url";

// Lowest similarity that makes a mirror a match without the query being part of its fields.
inline constexpr double FUZZY_THRESHOLD = 0.83;

// Most matches that are listed and can be chosen.
inline constexpr std::size_t MAX_LISTED = 10;

// The start of the URL of every mirror that can be chosen: like R's own mirror choice,
// corvel offers no mirror whose packages could be altered on their way.
inline constexpr std::string_view SECURE_URL_PREFIX = "https://";

// How a mirror matched the query, best first: every match of a better tier ranks above every
// match of a worse one.
enum class Tier {
  // The query is the mirror's name, country or city, or a common name of its country.
  Exact,
  // The query is a piece of "name country city".
  Substring,
  // A field is similar to the query by at least FUZZY_THRESHOLD.
  Fuzzy,
};

// A mirror that matched the query, how, and how closely: `similarity` is the best Jaro-Winkler
// similarity of name, country and city to the query, 1.0 for an exact match.
struct Match {
  const Mirror* mirror = nullptr;
  Tier tier = Tier::Exact;
  double similarity = 0.0;
};

// The query that `country` stands for: trimmed, then lowercased.
[[nodiscard]] std::string mirror_query(std::string_view country);

// How `mirror` matches `query` (trimmed and lowercased), or nothing when it is no match.
[[nodiscard]] std::optional<Match> match_mirror(const Mirror& mirror, std::string_view query);

// The `mirrors` that match `query`, by tier and within a tier by similarity; equal
// similarities, and every exact match, keep the order of `mirrors`. An empty query matches
// nothing.
[[nodiscard]] std::vector<Match> rank_mirrors(std::span<const Mirror> mirrors, std::string_view query);

// The name that R's mirror list uses for the country that `query` (trimmed and lowercased)
// commonly names, such as "UK" for "united kingdom"; nothing for any other query.
[[nodiscard]] std::optional<std::string_view> country_alias(std::string_view query);

// The number in a trimmed, non-empty prompt `answer`: an optional plus sign and ASCII digits
// that fit in 64 bits, or nothing.
[[nodiscard]] std::optional<std::uint64_t> parse_selection(std::string_view answer);

// List the https `mirrors` that match `country` on `console` and pick one: the only match, the
// first when `console` is not interactive, else the one the user names; returns its URL. When
// the mirrors that `country` names exactly all serve plain http, that is the error, and no
// neighbour is offered.
[[nodiscard]] std::expected<std::string, RunError> choose_from(std::span<const Mirror> mirrors,
                                                               std::string_view country, Console& console);

// Ask `r` for its CRAN mirrors, list those that match `country` on `console` and pick one, by
// itself or by asking on a terminal; returns the chosen mirror's URL.
[[nodiscard]] std::expected<std::string, RunError> choose_mirror(std::string_view country, Console& console,
                                                                 RRunner& r);

}  // namespace corvel
