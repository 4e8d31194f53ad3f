#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Character data for unicode.cpp, defined in the generated unicode_tables.cpp. Every table is
// sorted by code point and its entries do not overlap.
namespace corvel::text::tables {

// The code points `first` to `last`, both included.
struct CodeRange {
  char32_t first;
  char32_t last;
};

// Lowercase mappings of the code points `first`, `first` + `step`, ... up to `last`: each maps
// to itself plus `delta`. Code points of the range between those map to themselves.
struct LowerRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint32_t step;
};

// A lowercase mapping of `from` to more than one code point.
struct LowerExpansion {
  char32_t from;
  std::u32string_view to;
};

extern const std::span<const CodeRange> white_space;
extern const std::span<const CodeRange> not_printable;
extern const std::span<const CodeRange> combining_mark;
extern const std::span<const CodeRange> cased;
extern const std::span<const CodeRange> case_ignorable;
extern const std::span<const LowerRun> lower_runs;
extern const std::span<const LowerExpansion> lower_expansions;

}  // namespace corvel::text::tables
