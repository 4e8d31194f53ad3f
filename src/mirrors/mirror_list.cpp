#include "mirrors/mirror_list.hpp"

#include "text/unicode.hpp"

namespace corvel {

namespace {

constexpr char FIELD_SEPARATOR = '\t';
constexpr int SEPARATED_FIELDS = 4;

constexpr std::string_view ESCAPE_OPEN = "<U+";
constexpr char ESCAPE_CLOSE = '>';
// R writes four hex digits for the Basic Multilingual Plane and eight above it.
constexpr std::size_t ESCAPE_DIGITS[] = {4, 8};

// The value of `digits` in upper-case hex, as R prints it, or nothing.
std::optional<char32_t> upper_hex_value(std::string_view digits) {
  char32_t value = 0;
  for (const char c : digits)
    if (c >= '0' && c <= '9')
      value = value * 16 + static_cast<char32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      value = value * 16 + static_cast<char32_t>(c - 'A' + 10);
    else
      return std::nullopt;
  return value;
}

// Surrogates and values past U+10FFFF are no characters; R strings cannot hold U+0000.
bool names_a_character(char32_t c) { return c != 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

struct Escape {
  char32_t character;
  std::size_t length;
};

// The escape that `text` begins with, when it is one that names a character.
std::optional<Escape> escape_at(std::string_view text) {
  for (const std::size_t digits : ESCAPE_DIGITS) {
    const std::size_t length = ESCAPE_OPEN.size() + digits + 1;
    if (text.size() < length || text[length - 1] != ESCAPE_CLOSE) continue;
    const auto value = upper_hex_value(text.substr(ESCAPE_OPEN.size(), digits));
    if (value && names_a_character(*value)) return Escape{.character = *value, .length = length};
  }
  return std::nullopt;
}

}  // namespace

std::string decode_r_escapes(std::string_view field) {
  std::string decoded;
  decoded.reserve(field.size());
  for (std::size_t open = field.find(ESCAPE_OPEN); open != std::string_view::npos; open = field.find(ESCAPE_OPEN)) {
    decoded.append(field.substr(0, open));
    field.remove_prefix(open);
    if (const auto escape = escape_at(field)) {
      text::append_utf8(decoded, escape->character);
      field.remove_prefix(escape->length);
    } else {
      // Only the '<' is kept: the rest may still hold an escape, as in "<<U+00E9>".
      decoded += field.front();
      field.remove_prefix(1);
    }
  }
  decoded.append(field);
  return decoded;
}

std::vector<std::string_view> split_output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<Mirror> parse_mirror_line(std::string_view line) {
  std::string_view pieces[SEPARATED_FIELDS];
  for (int i = 0; i + 1 < SEPARATED_FIELDS; ++i) {
    const std::size_t tab = line.find(FIELD_SEPARATOR);
    if (tab == std::string_view::npos) return std::nullopt;
    pieces[i] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  // Whatever follows the third tab is the URL, further tabs included.
  pieces[SEPARATED_FIELDS - 1] = line;

  // Decoded first, so that an escaped blank at either end is trimmed as in any other locale.
  const auto field = [&](int i) { return std::string(text::trim(decode_r_escapes(pieces[i]))); };
  std::string url = field(3);
  if (url.empty()) return std::nullopt;
  return Mirror{.name = field(0), .country = field(1), .city = field(2), .url = std::move(url)};
}

std::expected<std::vector<Mirror>, RunError> mirrors_from_run(const platform::CapturedRun& run) {
  // R did not fail: we were told to stop, and stop as an install would.
  if (run.interrupted) return std::unexpected(RunError::interrupted_by_signal(run.status));
  if (run.status != 0) {
    const std::string err = text::decode_lossy(run.err);
    std::string message(MIRROR_QUERY_FAILED);
    message += text::trim(err);
    return std::unexpected(RunError::message(message));
  }
  // Warnings on standard error (an unreachable master list, say) don't matter when R succeeds.
  const std::string out = text::decode_lossy(run.out);
  std::vector<Mirror> mirrors;
  for (const std::string_view line : split_output_lines(out))
    if (auto mirror = parse_mirror_line(line)) mirrors.push_back(std::move(*mirror));
  if (mirrors.empty()) return std::unexpected(RunError::message(NO_MIRRORS_RETURNED));
  return mirrors;
}

std::expected<std::vector<Mirror>, RunError> query_mirrors(RRunner& r) {
  auto run = r.run_captured(MIRROR_LIST_SCRIPT);
  if (!run) return std::unexpected(std::move(run.error()));
  return mirrors_from_run(*run);
}

}  // namespace corvel
