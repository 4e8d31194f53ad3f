#include "text/format.hpp"

#include <cassert>

namespace corvel::text {

std::string format(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string filled;
  auto value = values.begin();
  std::size_t start = 0;
  for (std::size_t slot = pattern.find("{}"); slot != std::string_view::npos; slot = pattern.find("{}", start)) {
    assert(value != values.end() && "template has more slots than values");
    filled.append(pattern.substr(start, slot - start));
    filled.append(*value++);
    start = slot + 2;
  }
  assert(value == values.end() && "template has fewer slots than values");
  filled.append(pattern.substr(start));
  return filled;
}

}  // namespace corvel::text
