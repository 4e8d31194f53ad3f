#include "text/unicode.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace corvel::text {
namespace {

using namespace std::string_view_literals;

// Bytes as C-style hex escapes, so failures show what was compared.
std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out += "\\x";
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0xF];
  }
  return out;
}

TEST(is_white_space, FollowsTheWhiteSpaceProperty) {
  struct Case {
    char32_t c;
    bool expected;
  };
  const Case cases[] = {
      {0x08, false},  {0x09, true},    {0x0D, true},    {0x0E, false},   {0x1C, false},  {0x1F, false},
      {0x20, true},   {0x21, false},   {0x85, true},    {0xA0, true},    {0x1680, true}, {0x180E, false},
      {0x2000, true}, {0x200A, true},  {0x200B, false}, {0x2028, true},  {0x2029, true}, {0x202F, true},
      {0x205F, true}, {0x2060, false}, {0x3000, true},  {0xFEFF, false}, {0x0, false},   {0x10FFFF, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_white_space(c.c), c.expected) << std::hex << static_cast<unsigned>(c.c);
  }
}

TEST(trim, RemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {""sv, ""sv},
      {" \t\r\n\v\f"sv, ""sv},
      {"  a b  "sv, "a b"sv},
      {"austria"sv, "austria"sv},
      {"\u3000\u00a0x\u2029"sv, "x"sv},
      {"\u0085x\u0085"sv, "x"sv},
      {"\u2003Br\u00e4sil\u205f"sv, "Br\u00e4sil"sv},
      {"a\u3000\u3000b"sv, "a\u3000\u3000b"sv},
      // Look-alikes without the property stay.
      {"\u200bx\ufeff"sv, "\u200bx\ufeff"sv},
      {"\x1cx\x1f"sv, "\x1cx\x1f"sv},
      // Invalid bytes are never white space, nor are NUL characters.
      {" \xff "sv, "\xff"sv},
      {" \xc2 "sv, "\xc2"sv},
      {"\xe3\x80 "sv, "\xe3\x80"sv},
      {" \0 "sv, "\0"sv},
  };
  for (const Case& c : cases) {
    const std::string_view trimmed = trim(c.input);
    EXPECT_EQ(hex(trimmed), hex(c.expected)) << hex(c.input);
    if (!trimmed.empty()) {
      EXPECT_GE(trimmed.data(), c.input.data());
      EXPECT_LE(trimmed.data() + trimmed.size(), c.input.data() + c.input.size());
    }
  }
}

struct Utf8Case {
  std::string_view bytes;
  bool valid;
  std::string_view decoded;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << '"' << hex(c.bytes) << '"'; }

class Utf8Table : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Table, ValidityAndLossyDecoding) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << hex(c.bytes);
  EXPECT_EQ(hex(decode_lossy(c.bytes)), hex(c.decoded)) << hex(c.bytes);
}

INSTANTIATE_TEST_SUITE_P(decode_lossy, Utf8Table,
                         ::testing::Values(
                             // Well-formed, including the boundaries of each length and of the surrogate gap.
                             Utf8Case{""sv, true, ""sv}, Utf8Case{"abc\0d"sv, true, "abc\0d"sv},
                             Utf8Case{"\x7f\xc2\x80\xdf\xbf"sv, true, "\x7f\xc2\x80\xdf\xbf"sv},
                             Utf8Case{"\xe0\xa0\x80\xef\xbf\xbf"sv, true, "\xe0\xa0\x80\xef\xbf\xbf"sv},
                             Utf8Case{"\xed\x9f\xbf\xee\x80\x80"sv, true, "\xed\x9f\xbf\xee\x80\x80"sv},
                             Utf8Case{"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"sv, true, "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"sv},
                             // Lone continuation bytes and bytes that never start a sequence: one U+FFFD each.
                             Utf8Case{"\x80"sv, false, "\ufffd"sv}, Utf8Case{"a\xbf\x80z"sv, false, "a\ufffd\ufffdz"sv},
                             Utf8Case{"\xc0\x80"sv, false, "\ufffd\ufffd"sv},
                             Utf8Case{"\xc1\xbf"sv, false, "\ufffd\ufffd"sv},
                             Utf8Case{"\xf5\x80\x80\x80"sv, false, "\ufffd\ufffd\ufffd\ufffd"sv},
                             Utf8Case{"\xfe\xff"sv, false, "\ufffd\ufffd"sv},
                             // Overlong forms, surrogates and values past U+10FFFF fail at their second byte.
                             Utf8Case{"\xe0\x80\x80"sv, false, "\ufffd\ufffd\ufffd"sv},
                             Utf8Case{"\xe0\x9f\xbf"sv, false, "\ufffd\ufffd\ufffd"sv},
                             Utf8Case{"\xed\xa0\x80"sv, false, "\ufffd\ufffd\ufffd"sv},
                             Utf8Case{"\xed\xbf\xbf"sv, false, "\ufffd\ufffd\ufffd"sv},
                             Utf8Case{"\xf0\x8f\xbf\xbf"sv, false, "\ufffd\ufffd\ufffd\ufffd"sv},
                             Utf8Case{"\xf4\x90\x80\x80"sv, false, "\ufffd\ufffd\ufffd\ufffd"sv},
                             // A truncated sequence is one maximal subpart: one U+FFFD, then decoding goes on.
                             Utf8Case{"\xc3"sv, false, "\ufffd"sv}, Utf8Case{"\xe2\x82"sv, false, "\ufffd"sv},
                             Utf8Case{"\xf0\x9f\x98"sv, false, "\ufffd"sv},
                             Utf8Case{"\xf0\x9f\x98!"sv, false, "\ufffd!"sv},
                             Utf8Case{"\xe2\x82\xe2\x82\xac"sv, false, "\ufffd\u20ac"sv},
                             Utf8Case{"\xc3\xc3\xa9"sv, false, "\ufffd\u00e9"sv},
                             // The example of the Unicode Standard's section 3.9 (table 3-8).
                             Utf8Case{"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64"sv, false,
                                      "a\ufffd\ufffd\ufffdb\ufffdc\ufffd\ufffdd"sv}));

TEST(to_lower, AppliesTheFullLowercaseMapping) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {""sv, ""sv},
      {"ABC xyz 123 @[`{"sv, "abc xyz 123 @[`{"sv},
      {"\u00c0\u00c9\u00ce\u00d5\u00dc\u00de"sv, "\u00e0\u00e9\u00ee\u00f5\u00fc\u00fe"sv},
      // Alternating upper/lower pairs, and odd single mappings among them.
      {"\u0100\u0101\u0178\u0179\u017a\u0181"sv, "\u0101\u0101\u00ff\u017a\u017a\u0253"sv},
      // Dotted capital I becomes two code points; no other special casing is language-bound.
      {"\u0130stanbul"sv, "i\u0307stanbul"sv},
      {"I\u0131"sv, "i\u0131"sv},
      // Titlecase digraph, sharp s, ligature, Ohm and Kelvin signs.
      {"\u01c4\u01c5\u01c6"sv, "\u01c6\u01c6\u01c6"sv},
      {"\u1e9e\u00df\ufb03"sv, "\u00df\u00df\ufb03"sv},
      {"\u2126\u212a\u212b"sv, "\u03c9k\u00e5"sv},
      // Scripts whose lowercase lies far away or outside the Basic Multilingual Plane.
      {"\u13a0\u1c90\u2c00"sv, "\uab70\u10d0\u2c30"sv},
      {"\U00010400\U00010570\U0001e900"sv, "\U00010428\U00010597\U0001e922"sv},
      // Uncased and already lowercase text is unchanged.
      {"\u65e5\u672c \u0434\u043e\u043c \U0001f600"sv, "\u65e5\u672c \u0434\u043e\u043c \U0001f600"sv},
      // Invalid bytes are copied as they are.
      {"A\xc3(B\xff"sv, "a\xc3(b\xff"sv},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(to_lower(c.input)), hex(c.expected)) << hex(c.input);
  }
}

TEST(to_lower, CapitalSigmaIsFinalAfterACasedLetterAndNotBeforeOne) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"\u039f\u0394\u039f\u03a3"sv, "\u03bf\u03b4\u03bf\u03c2"sv},    // ΟΔΟΣ
      {"\u03a3"sv, "\u03c3"sv},                                        // Σ alone
      {"\u03a3\u0391"sv, "\u03c3\u03b1"sv},                            // ΣΑ
      {"A\u03a3."sv, "a\u03c2."sv},                                    // AΣ.
      {"\u0391\u03a3 \u0392\u03a3"sv, "\u03b1\u03c2 \u03b2\u03c2"sv},  // two words
      {"\u0391\u03a3\u0391"sv, "\u03b1\u03c3\u03b1"sv},                // inside a word
      {"\u0391\u03a3\u03a3"sv, "\u03b1\u03c3\u03c2"sv},                // ΑΣΣ
      {"1\u03a3"sv, "1\u03c3"sv},                                      // digit: not cased
      {"\u0391 \u03a3"sv, "\u03b1 \u03c3"sv},                          // space: not ignorable
      // Case-ignorable characters are skipped on either side.
      {"\u0391'\u03a3"sv, "\u03b1'\u03c2"sv},
      {"\u0391\u0301\u03a3"sv, "\u03b1\u0301\u03c2"sv},
      {"\u0391\u03a3'"sv, "\u03b1\u03c2'"sv},
      {"\u0391\u03a3\u0301"sv, "\u03b1\u03c2\u0301"sv},
      {"\u0391\u03a3'\u0391"sv, "\u03b1\u03c3'\u03b1"sv},
      // U+02B0 is cased and case-ignorable: it is skipped, so it neither makes nor blocks a
      // final sigma.
      {"\u02b0\u03a3"sv, "\u02b0\u03c3"sv},
      {"\u0391\u02b0\u03a3"sv, "\u03b1\u02b0\u03c2"sv},
      {"\u0391\u03a3\u02b0"sv, "\u03b1\u03c2\u02b0"sv},
      // A titlecase letter is cased; an invalid byte breaks the context.
      {"\u01c5\u03a3"sv, "\u01c6\u03c2"sv},
      {"\u0391\xff\u03a3"sv, "\u03b1\xff\u03c3"sv},
      {"\u0391\u03a3\xff\u0391"sv, "\u03b1\u03c2\xff\u03b1"sv},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(to_lower(c.input)), hex(c.expected)) << hex(c.input);
  }
}

TEST(to_scalars, DecodesAndRoundTripsThroughAppendUtf8) {
  struct Case {
    std::string_view utf8;
    std::u32string_view scalars;
  };
  const Case cases[] = {
      {""sv, U""},
      {"a\0b"sv, std::u32string_view{U"a\0b", 3}},
      {"\u00e9\u20ac\U0001f600\U0010ffff"sv, U"\u00e9\u20ac\U0001f600\U0010ffff"},
      {"\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80"sv, U"\x7f\u0080\u07ff\u0800\uffff\U00010000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_scalars(c.utf8), c.scalars) << hex(c.utf8);
    std::string encoded;
    for (const char32_t scalar : c.scalars) {
      append_utf8(encoded, scalar);
    }
    EXPECT_EQ(hex(encoded), hex(c.utf8));
  }
}

TEST(to_scalars, ReplacesEachInvalidSubpart) {
  EXPECT_EQ(to_scalars("a\xe2\x82!\xed\xa0\x80"sv), U"a\ufffd!\ufffd\ufffd\ufffd");
}

TEST(append_utf8, WritesTheReplacementCharacterForNonScalars) {
  std::string out;
  append_utf8(out, 0xD800);
  append_utf8(out, 0xDFFF);
  append_utf8(out, 0x110000);
  EXPECT_EQ(hex(out), hex("\ufffd\ufffd\ufffd"));
}

TEST(is_printable, AndIsCombiningMarkFollowTheGeneralCategory) {
  struct Case {
    char32_t c;
    bool printable;
    bool mark;
  };
  const Case cases[] = {
      {0x20, true, false},  // the one printable separator
      {0x41, true, false},       {0x7E, true, false},     {0xE9, true, false},
      {0x00, false, false},      {0x1F, false, false},    {0x7F, false, false},  // Cc
      {0x85, false, false},      {0x9F, false, false},    {0xA0, false, false},
      {0x3000, false, false},                                                      // Zs
      {0x2028, false, false},    {0x2029, false, false},                           // Zl, Zp
      {0xAD, false, false},      {0x200B, false, false},  {0x200D, false, false},  // Cf
      {0xFEFF, false, false},    {0xE0001, false, false}, {0xD800, false, false},
      {0xDFFF, false, false},                                                        // Cs
      {0xE000, false, false},    {0xF8FF, false, false},  {0x10FFFD, false, false},  // Co
      {0x0378, false, false},    {0xFFFF, false, false},  {0x10FFFF, false, false},  // Cn
      {0x110000, false, false},  {0x0301, true, true},    {0x0903, true, true},
      {0x20DD, true, true},  // Mn, Mc, Me
      {0x1AB0, true, true},      {0xE0100, true, true},   {0x0300 - 1, true, false},
      {0x036F + 1, true, false}, {0x20AC, true, false},   {0x1F600, true, false},
      {0x4E00, true, false},     {0x1F6DC, true, false},  // assigned in Unicode 15.0
      {0x1F6DB, false, false},                            // still unassigned
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_printable(c.c), c.printable) << std::hex << static_cast<unsigned>(c.c);
    EXPECT_EQ(is_combining_mark(c.c), c.mark) << std::hex << static_cast<unsigned>(c.c);
  }
}

}  // namespace
}  // namespace corvel::text

namespace corvel::text {
namespace {

TEST(Utf16Length, CountsTheUnitsWindowsCounts) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {"ascii", 5},
      {"Z\u00fcrich", 6},   // two bytes, one unit
      {"\u6771\u4eac", 2},  // three bytes each, one unit each
      {"\U0001F389", 2},    // four bytes, a surrogate pair
      {"\xed\xa0\x80", 1},  // a lone surrogate in WTF-8
      {"\xff\xfe", 2},      // bytes that are no text: one each
      {"a\xe2\x80", 2},     // a cut-off sequence counts once
  };
  for (const auto& [bytes, units] : cases) EXPECT_EQ(utf16_length(bytes), units) << bytes;
}

}  // namespace
}  // namespace corvel::text
