#include "text/unicode.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "text/unicode_tables.hpp"

namespace corvel::text {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr char32_t CAPITAL_SIGMA = 0x03A3;
constexpr char32_t SMALL_SIGMA = 0x03C3;
constexpr char32_t SMALL_FINAL_SIGMA = 0x03C2;

[[nodiscard]] bool in_ranges(std::span<const tables::CodeRange> ranges, char32_t c) {
  const auto after =
      std::upper_bound(ranges.begin(), ranges.end(), c,
                       [](char32_t value, const tables::CodeRange& range) { return value < range.first; });
  return after != ranges.begin() && c <= std::prev(after)->last;
}

[[nodiscard]] bool is_cased(char32_t c) { return in_ranges(tables::cased, c); }

[[nodiscard]] bool is_case_ignorable(char32_t c) { return in_ranges(tables::case_ignorable, c); }

// Whether the text at the start of `rest` is a cased letter, possibly after case-ignorable
// characters. A character that is both counts as case-ignorable and is skipped.
[[nodiscard]] bool cased_letter_follows(std::string_view rest) {
  while (!rest.empty()) {
    const Utf8Step d = decode_utf8(rest);
    if (!d.valid || !is_case_ignorable(d.scalar)) return d.valid && is_cased(d.scalar);
    rest.remove_prefix(d.length);
  }
  return false;
}

// Append the lowercase mapping of `c`, except for the capital sigma, whose mapping depends on
// its context.
void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return;
  }
  for (const tables::LowerExpansion& expansion : tables::lower_expansions) {
    if (expansion.from == c) {
      for (const char32_t mapped : expansion.to) append_utf8(out, mapped);
      return;
    }
  }
  const auto runs = tables::lower_runs;
  const auto after = std::upper_bound(runs.begin(), runs.end(), c,
                                      [](char32_t value, const tables::LowerRun& run) { return value < run.first; });
  if (after != runs.begin()) {
    const tables::LowerRun& run = *std::prev(after);
    if (c <= run.last && (c - run.first) % run.step == 0)
      c = static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
  }
  append_utf8(out, c);
}

}  // namespace

Utf8Step decode_utf8(std::string_view bytes, Utf8Form form) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  // The continuation bytes are all 80..BF except the first one after E0, ED, F0 and F4, which
  // is narrowed to rule out overlong forms, surrogates (unless generalised) and values past
  // U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t scalar = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    scalar = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    scalar = lead & 0x0Fu;
    if (lead == 0xE0)
      low = 0xA0;
    else if (lead == 0xED && form == Utf8Form::strict)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    scalar = lead & 0x07u;
    if (lead == 0xF0)
      low = 0x90;
    else if (lead == 0xF4)
      high = 0x8F;
  } else {
    return {REPLACEMENT_CHARACTER, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size() || byte(i) < low || byte(i) > high) return {REPLACEMENT_CHARACTER, i, false};
    scalar = (scalar << 6) | (byte(i) & 0x3Fu);
    low = 0x80;
    high = 0xBF;
  }
  return {scalar, length, true};
}

std::size_t utf16_length(std::string_view bytes) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8(bytes.substr(pos), Utf8Form::generalised);
    units += step.valid && step.scalar > 0xFFFF ? 2 : 1;
    pos += step.length;
  }
  return units;
}

bool is_white_space(char32_t c) { return in_ranges(tables::white_space, c); }

std::string_view trim(std::string_view s) {
  // Decode forwards, so that invalid bytes, which are never white space, end the trimming the
  // same way at both ends.
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Step d = decode_utf8(s.substr(pos));
    if (!d.valid || !is_white_space(d.scalar)) {
      begin = std::min(begin, pos);
      end = pos + d.length;
    }
    pos += d.length;
  }
  return begin < end ? s.substr(begin, end - begin) : s.substr(0, 0);
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step d = decode_utf8(bytes.substr(pos));
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step d = decode_utf8(bytes.substr(pos));
    if (d.valid)
      out.append(bytes.substr(pos, d.length));
    else
      append_utf8(out, REPLACEMENT_CHARACTER);
    pos += d.length;
  }
  return out;
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Whether the last character that is not case-ignorable was a cased letter: the first half
  // of the final-sigma condition. Invalid bytes are copied unchanged and count as neither.
  bool after_cased = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Step d = decode_utf8(s.substr(pos));
    const std::string_view rest = s.substr(pos + d.length);
    if (!d.valid) {
      out.append(s.substr(pos, d.length));
      after_cased = false;
    } else {
      if (d.scalar == CAPITAL_SIGMA) {
        const bool is_final = after_cased && !cased_letter_follows(rest);
        append_utf8(out, is_final ? SMALL_FINAL_SIGMA : SMALL_SIGMA);
      } else {
        append_lower(out, d.scalar);
      }
      if (!is_case_ignorable(d.scalar)) after_cased = is_cased(d.scalar);
    }
    pos += d.length;
  }
  return out;
}

std::u32string to_scalars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Step d = decode_utf8(s.substr(pos));
    out += d.scalar;
    pos += d.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c, Utf8Form form) {
  // Surrogates and values past U+10FFFF have no UTF-8 form.
  if ((form == Utf8Form::strict && c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = REPLACEMENT_CHARACTER;
  const auto put = [&](char32_t bits) { out += static_cast<char>(static_cast<unsigned char>(bits)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

bool is_printable(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;
  return c <= 0x10FFFF && !in_ranges(tables::not_printable, c);
}

bool is_combining_mark(char32_t c) { return in_ranges(tables::combining_mark, c); }

}  // namespace corvel::text
