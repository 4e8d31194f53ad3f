#include "mirrors/choose_mirror.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "text/digits.hpp"
#include "text/format.hpp"
#include "text/similarity.hpp"
#include "text/unicode.hpp"

namespace corvel {

namespace {

constexpr std::string_view NO_MATCH = "no CRAN mirrors matched country query '{}'";

// The query and the plain-http URLs it names.
constexpr std::string_view ONLY_PLAIN_HTTP =
    "'{}' has only plain-http CRAN mirrors ({}); "
    "to use one deliberately, pass its URL with --url instead of --country";
constexpr std::string_view HEADER = "Matched CRAN mirrors for '{}':\n";
// Position, country, city, name and URL.
constexpr std::string_view LISTING_LINE = "{}. {} - {} ({}) -> {}\n";
constexpr std::string_view AUTO_SELECTED = "Non-interactive mode: auto-selecting #1 -> {}\n";
constexpr std::string_view PROMPT = "Select repository number [1]: ";
constexpr std::string_view INVALID = "Invalid selection. Choose a number between 1 and {}.\n";

struct CountryAlias {
  std::string_view query;  // trimmed and lowercased
  std::string_view r_name;
};

// Common names of countries that R's mirror list writes otherwise.
constexpr CountryAlias COUNTRY_ALIASES[] = {
    {"united kingdom", "UK"},
    {"great britain", "UK"},
    {"britain", "UK"},
    {"england", "UK"},
    {"scotland", "UK"},
    {"wales", "UK"},
    {"united states", "USA"},
    {"united states of america", "USA"},
    {"america", "USA"},
    {"us", "USA"},
    {"south korea", "Korea"},
    {"republic of korea", "Korea"},
    {"czechia", "Czech Republic"},
    {"t\u00fcrkiye", "Turkey"},
    {"holland", "Netherlands"},
    {"russian federation", "Russia"},
};

std::string listing_line(std::size_t position, const Mirror& mirror) {
  return text::format(LISTING_LINE, {std::to_string(position), mirror.country, mirror.city, mirror.name, mirror.url});
}

// Prompt until the user picks one of the first `listed` matches; an empty answer or the end
// of input picks the first.
std::expected<std::string, RunError> prompt_for_choice(const std::vector<Match>& matches, std::size_t listed,
                                                       Console& console) {
  for (;;) {
    if (auto printed = console.print(PROMPT); !printed) return std::unexpected(printed.error());
    if (auto flushed = console.flush(); !flushed) return std::unexpected(flushed.error());
    auto line = console.read_line();
    if (!line) return std::unexpected(line.error());
    const std::string_view answer = text::trim(*line);
    if (answer.empty()) return matches.front().mirror->url;
    if (const auto number = parse_selection(answer); number && *number >= 1 && *number <= listed)
      return matches[*number - 1].mirror->url;
    if (auto printed = console.print(text::format(INVALID, {std::to_string(listed)})); !printed)
      return std::unexpected(printed.error());
  }
}

}  // namespace

std::string mirror_query(std::string_view country) { return text::to_lower(text::trim(country)); }

std::optional<Match> match_mirror(const Mirror& mirror, std::string_view query) {
  if (query.empty()) return std::nullopt;
  const std::string name = text::to_lower(mirror.name);
  const std::string country = text::to_lower(mirror.country);
  const std::string city = text::to_lower(mirror.city);

  const auto alias = country_alias(query);
  if (query == name || query == country || query == city || (alias && country == text::to_lower(*alias)))
    return Match{.mirror = &mirror, .tier = Tier::Exact, .similarity = 1.0};

  std::string haystack = name;
  haystack += ' ';
  haystack += country;
  haystack += ' ';
  haystack += city;
  // Valid UTF-8 never has a character boundary inside a multi-byte sequence, so a byte
  // search finds exactly the character-wise substrings.
  const bool substring_hit = haystack.find(query) != std::string::npos;

  const std::u32string query_chars = text::to_scalars(query);
  const double similarity = std::max({text::jaro_winkler(text::to_scalars(name), query_chars),
                                      text::jaro_winkler(text::to_scalars(country), query_chars),
                                      text::jaro_winkler(text::to_scalars(city), query_chars)});

  if (substring_hit) return Match{.mirror = &mirror, .tier = Tier::Substring, .similarity = similarity};
  if (similarity >= FUZZY_THRESHOLD) return Match{.mirror = &mirror, .tier = Tier::Fuzzy, .similarity = similarity};
  return std::nullopt;
}

std::vector<Match> rank_mirrors(std::span<const Mirror> mirrors, std::string_view query) {
  std::vector<Match> matches;
  for (const Mirror& mirror : mirrors)
    if (auto match = match_mirror(mirror, query)) matches.push_back(*match);
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    if (a.tier != b.tier) return a.tier < b.tier;
    return a.similarity > b.similarity;
  });
  return matches;
}

std::optional<std::string_view> country_alias(std::string_view query) {
  for (const CountryAlias& alias : COUNTRY_ALIASES)
    if (alias.query == query) return alias.r_name;
  return std::nullopt;
}

std::optional<std::uint64_t> parse_selection(std::string_view answer) {
  if (answer.starts_with('+')) answer.remove_prefix(1);
  return text::parse_digits(answer);
}

std::expected<std::string, RunError> choose_from(std::span<const Mirror> mirrors, std::string_view country,
                                                 Console& console) {
  const std::string query = mirror_query(country);
  // Ranked over every mirror, so that a place named exactly is known even when none of its
  // mirrors can be offered.
  const std::vector<Match> ranked = rank_mirrors(mirrors, query);
  std::vector<Match> matches;
  std::ranges::copy_if(ranked, std::back_inserter(matches),
                       [](const Match& match) { return match.mirror->url.starts_with(SECURE_URL_PREFIX); });

  const bool named_exactly = !ranked.empty() && ranked.front().tier == Tier::Exact;
  if (named_exactly && (matches.empty() || matches.front().tier != Tier::Exact)) {
    // A neighbour found by the other tiers would be a silent wrong answer.
    std::string urls;
    for (const Match& match : ranked) {
      if (match.tier != Tier::Exact) break;
      urls += urls.empty() ? "" : ", ";
      urls += match.mirror->url;
    }
    return std::unexpected(RunError::message(text::format(ONLY_PLAIN_HTTP, {country, urls})));
  }
  if (matches.empty()) return std::unexpected(RunError::message(text::format(NO_MATCH, {country}), NO_MATCH_HINT));

  const std::size_t listed = std::min(matches.size(), MAX_LISTED);
  std::string listing = text::format(HEADER, {country});
  for (std::size_t i = 0; i < listed; ++i) listing += listing_line(i + 1, *matches[i].mirror);
  const bool picks_first = matches.size() > 1 && !console.is_interactive();
  if (picks_first) listing += text::format(AUTO_SELECTED, {matches.front().mirror->url});
  if (auto printed = console.print(listing); !printed) return std::unexpected(printed.error());
  if (matches.size() == 1 || picks_first) return matches.front().mirror->url;
  return prompt_for_choice(matches, listed, console);
}

std::expected<std::string, RunError> choose_mirror(std::string_view country, Console& console, RRunner& r) {
  const auto mirrors = query_mirrors(r);
  if (!mirrors) return std::unexpected(mirrors.error());
  return choose_from(*mirrors, country, console);
}

}  // namespace corvel
