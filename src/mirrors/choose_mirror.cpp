#include "mirrors/choose_mirror.hpp"

#include <algorithm>
#include <limits>

#include "driver/output.hpp"
#include "platform/console.hpp"
#include "text/similarity.hpp"
#include "text/unicode.hpp"

namespace corvel {

namespace {

constexpr std::string_view NO_MATCH_BEFORE = "no CRAN mirrors matched country query '";
constexpr std::string_view NO_MATCH_AFTER = "'";
constexpr std::string_view HEADER_BEFORE = "Matched CRAN mirrors for '";
constexpr std::string_view HEADER_AFTER = "':\n";
constexpr std::string_view AUTO_SELECTED = "Non-interactive mode: auto-selecting #1 -> ";
constexpr std::string_view PROMPT = "Select repository number [1]: ";
constexpr std::string_view INVALID_BEFORE = "Invalid selection. Choose a number between 1 and ";
constexpr std::string_view INVALID_AFTER = ".\n";

// "{i}. {country} - {city} ({name}) -> {url}\n"
std::string listing_line(std::size_t position, const Mirror& mirror) {
  std::string line = std::to_string(position);
  line += ". ";
  line += mirror.country;
  line += " - ";
  line += mirror.city;
  line += " (";
  line += mirror.name;
  line += ") -> ";
  line += mirror.url;
  line += '\n';
  return line;
}

// Prompt until the user picks one of the first `listed` matches; an empty answer or the end
// of input picks the first.
std::expected<std::string, RunError> prompt_for_choice(const std::vector<Match>& matches, std::size_t listed,
                                                       const ChoiceConsole& console) {
  for (;;) {
    console.print(PROMPT);
    if (auto flushed = console.flush(); !flushed) {
      return std::unexpected(RunError::system(std::move(flushed.error())));
    }
    auto line = console.read_line();
    if (!line) {
      return std::unexpected(RunError::system(std::move(line.error())));
    }
    const std::string_view answer = text::trim(*line);
    if (answer.empty()) {
      return matches.front().mirror->url;
    }
    if (const auto number = parse_selection(answer); number && *number >= 1 && *number <= listed) {
      return matches[*number - 1].mirror->url;
    }
    std::string invalid(INVALID_BEFORE);
    invalid += std::to_string(listed);
    invalid += INVALID_AFTER;
    console.print(invalid);
  }
}

}  // namespace

std::string mirror_query(std::string_view country) { return text::to_lower(text::trim(country)); }

std::optional<double> match_score(const Mirror& mirror, std::string_view query) {
  const std::string name = text::to_lower(mirror.name);
  const std::string country = text::to_lower(mirror.country);
  const std::string city = text::to_lower(mirror.city);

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

  if (substring_hit) {
    return SUBSTRING_BONUS + similarity;
  }
  if (similarity >= FUZZY_THRESHOLD) {
    return similarity;
  }
  return std::nullopt;
}

std::vector<Match> rank_mirrors(std::span<const Mirror> mirrors, std::string_view query) {
  std::vector<Match> matches;
  if (query.empty()) {
    return matches;
  }
  for (const Mirror& mirror : mirrors) {
    if (const auto score = match_score(mirror, query)) {
      matches.push_back(Match{.mirror = &mirror, .score = *score});
    }
  }
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.score > b.score; });
  return matches;
}

std::optional<std::uint64_t> parse_selection(std::string_view answer) {
  if (answer.starts_with('+')) {
    answer.remove_prefix(1);
  }
  if (answer.empty()) {
    return std::nullopt;
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : answer) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

std::expected<std::string, RunError> choose_from(std::span<const Mirror> mirrors, std::string_view country,
                                                 const ChoiceConsole& console) {
  const std::vector<Match> matches = rank_mirrors(mirrors, mirror_query(country));
  if (matches.empty()) {
    std::string message(NO_MATCH_BEFORE);
    message += country;
    message += NO_MATCH_AFTER;
    return std::unexpected(RunError::message(message));
  }

  const std::size_t listed = std::min(matches.size(), MAX_LISTED);
  std::string header(HEADER_BEFORE);
  header += country;
  header += HEADER_AFTER;
  console.print(header);
  for (std::size_t i = 0; i < listed; ++i) {
    console.print(listing_line(i + 1, *matches[i].mirror));
  }

  if (matches.size() == 1) {
    return matches.front().mirror->url;
  }
  if (!console.is_interactive()) {
    std::string chosen(AUTO_SELECTED);
    chosen += matches.front().mirror->url;
    chosen += '\n';
    console.print(chosen);
    return matches.front().mirror->url;
  }
  return prompt_for_choice(matches, listed, console);
}

std::expected<std::string, RunError> choose_mirror(std::string_view country) {
  const auto mirrors = query_mirrors();
  if (!mirrors) {
    return std::unexpected(mirrors.error());
  }
  const ChoiceConsole console{
      .print = [](std::string_view text) { print_out(text); },
      .flush = [] { return platform::flush_stdout(); },
      .read_line = [] { return platform::read_stdin_line(); },
      .is_interactive = [] { return platform::stdin_is_terminal(); },
  };
  return choose_from(*mirrors, country, console);
}

}  // namespace corvel
