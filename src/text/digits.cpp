#include "text/digits.hpp"

namespace corvel::text {

std::optional<std::uint64_t> parse_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;  // checked before it grows, so it can't wrap
    number = number * 10 + digit;
  }
  return number;
}

}  // namespace corvel::text
