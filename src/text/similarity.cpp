#include "text/similarity.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace corvel::text {

namespace {

constexpr double BOOST_THRESHOLD = 0.7;
constexpr double PREFIX_SCALE = 0.1;
constexpr std::size_t PREFIX_LIMIT = 4;

}  // namespace

double jaro_winkler(std::u32string_view a, std::u32string_view b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty() ? 1.0 : 0.0;
  const std::size_t longer = std::max(a.size(), b.size());
  const std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;

  // Pair each character of `a` with the first equal, still unpaired one of `b` in its window.
  std::vector<bool> a_paired(a.size());
  std::vector<bool> b_paired(b.size());
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > window ? i - window : 0;
    const std::size_t to = std::min(i + window + 1, b.size());
    for (std::size_t j = from; j < to; ++j) {
      if (!b_paired[j] && b[j] == a[i]) {
        a_paired[i] = true;
        b_paired[j] = true;
        ++pairs;
        break;
      }
    }
  }
  if (pairs == 0) return 0.0;

  // Paired characters of `a` in the order of `a` against those of `b` in the order of `b`.
  std::size_t differing = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_paired[i]) continue;
    while (!b_paired[j]) ++j;
    if (a[i] != b[j]) ++differing;
    ++j;
  }
  const auto m = static_cast<double>(pairs);
  const auto t = static_cast<double>(differing / 2);
  const double jaro = (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
  if (!(jaro > BOOST_THRESHOLD)) return jaro;
  std::size_t prefix = 0;
  while (prefix < PREFIX_LIMIT && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  return jaro + (PREFIX_SCALE * static_cast<double>(prefix)) * (1.0 - jaro);
}

}  // namespace corvel::text
