#include "text/similarity.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "text/unicode.hpp"

namespace corvel::text {
namespace {

struct JaroWinklerCase {
  const char* a;
  const char* b;
  double expected;
};

void PrintTo(const JaroWinklerCase& c, std::ostream* os) { *os << '"' << c.a << "\" / \"" << c.b << '"'; }

class JaroWinklerTable : public ::testing::TestWithParam<JaroWinklerCase> {};

TEST_P(JaroWinklerTable, MatchesKnownValue) {
  const JaroWinklerCase& c = GetParam();
  EXPECT_NEAR(jaro_winkler(to_scalars(c.a), to_scalars(c.b)), c.expected, 5e-4) << c.a << " / " << c.b;
}

INSTANTIATE_TEST_SUITE_P(jaro_winkler, JaroWinklerTable,
                         ::testing::Values(
                             // Mirror-matching figures.
                             JaroWinklerCase{"australia", "austria", 0.927}, JaroWinklerCase{"brasil", "brazil", 0.922},
                             JaroWinklerCase{"curitiba", "curitiba brazil", 0.907},
                             // Published Jaro-Winkler values.
                             JaroWinklerCase{"MARTHA", "MARHTA", 0.961}, JaroWinklerCase{"DWAYNE", "DUANE", 0.840},
                             JaroWinklerCase{"DIXON", "DICKSONX", 0.813},
                             // Nothing paired, and the degenerate lengths.
                             JaroWinklerCase{"abc", "xyz", 0.0}, JaroWinklerCase{"", "", 1.0},
                             JaroWinklerCase{"", "a", 0.0}, JaroWinklerCase{"a", "", 0.0},
                             JaroWinklerCase{"a", "a", 1.0}, JaroWinklerCase{"same", "same", 1.0},
                             // Window 0 for lengths up to 3: only equal positions pair ("ab"/"ba" has no pairs).
                             JaroWinklerCase{"ab", "ba", 0.0}, JaroWinklerCase{"abc", "bca", 0.0},
                             // Window 1: all four pair, two places differ (t = 1), no common prefix.
                             JaroWinklerCase{"abcd", "bacd", (1.0 + 1.0 + 3.0 / 4.0) / 3.0}));

TEST(jaro_winkler, BoostNeedsJaroAboveThreshold) {
  // m = 2 of 3 and 2 of 4, no transpositions: jaro = (2/3 + 1/2 + 1) / 3 = 0.7222, boosted by
  // the common prefix "ab".
  const double jaro = (2.0 / 3.0 + 2.0 / 4.0 + 1.0) / 3.0;
  EXPECT_DOUBLE_EQ(jaro_winkler(U"abx", U"abyz"), jaro + 0.2 * (1.0 - jaro));
  // m = 3 of 6 each, no transpositions: jaro = (0.5 + 0.5 + 1) / 3 = 0.6667, not boosted even
  // though the texts share a prefix.
  EXPECT_DOUBLE_EQ(jaro_winkler(U"abcxyz", U"abcpqr"), 2.0 / 3.0);
}

TEST(jaro_winkler, PrefixCountsAtMostFourCharacters) {
  // m = 5 of 6 each: jaro = (5/6 + 5/6 + 1) / 3; the common prefix has five characters.
  const double jaro = (5.0 / 6.0 + 5.0 / 6.0 + 1.0) / 3.0;
  EXPECT_DOUBLE_EQ(jaro_winkler(U"abcdex", U"abcdey"), jaro + 0.4 * (1.0 - jaro));
}

TEST(jaro_winkler, PairsEachCharacterOfBOnce) {
  // window = 8/2 - 1 = 3. The a's of `a` pair with b[0] and b[3]: the second one must skip the
  // already paired b[0]. The x's then take b[1], b[2], b[4] ... b[7], so m = 8, and the paired
  // orders "aaxxxxxx" and "axxaxxxx" differ in two places: t = 1.
  const double jaro = jaro_winkler(U"aaxxxxxx", U"axxaxxxx");
  const double expected = (1.0 + 1.0 + 7.0 / 8.0) / 3.0;
  EXPECT_DOUBLE_EQ(jaro, expected + 0.1 * (1.0 - expected));
}

TEST(jaro_winkler, CountsScalarValuesNotBytes) {
  // "é" is two bytes in UTF-8 and "€" three; by scalar value these are three-letter texts
  // differing only in the last character.
  const double by_scalar = jaro_winkler(to_scalars("caé"), to_scalars("ca€"));
  const double jaro = (2.0 / 3.0 + 2.0 / 3.0 + 1.0) / 3.0;
  EXPECT_DOUBLE_EQ(by_scalar, jaro + 0.2 * (1.0 - jaro));
  EXPECT_DOUBLE_EQ(jaro_winkler(to_scalars("zürich"), to_scalars("zürich")), 1.0);
}

}  // namespace
}  // namespace corvel::text
