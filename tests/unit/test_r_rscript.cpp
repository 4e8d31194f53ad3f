#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "r/rscript.hpp"

namespace corvel {
namespace {

using platform::OsFamily;

// Boundaries measured with R 4.2.2 on Linux: R takes -e text whose count, after its front end
// writes spaces and line feeds as three bytes, is at most 9,998 bytes.
TEST(ExpressionChannel, SwitchesToTheVariableExactlyWhereRWouldDropTheArgument) {
  struct Case {
    std::string expression;
    OsFamily family;
    ExpressionChannel channel;
  };
  const std::string four_byte = "\xF0\x9F\x8E\x89";  // two UTF-16 code units
  const std::size_t variable_room = WINDOWS_ENVIRONMENT_ENTRY_LIMIT - EXPRESSION_VARIABLE.size() - 2;
  const std::vector<Case> cases = {
      {std::string(9998, ';'), OsFamily::posix, ExpressionChannel::argument},
      {std::string(9999, ';'), OsFamily::posix, ExpressionChannel::variable},
      {"x" + std::string(3332, ' '), OsFamily::posix, ExpressionChannel::argument},  // 9,997
      {"x" + std::string(3333, ' '), OsFamily::posix, ExpressionChannel::variable},  // 10,000
      {"x" + std::string(3333, '\n'), OsFamily::posix, ExpressionChannel::variable},
      {"x" + std::string(3333, '\t'), OsFamily::posix, ExpressionChannel::argument},
      {std::string(9998, ' '), OsFamily::windows, ExpressionChannel::argument},  // no front end there
      {std::string(9999, ' '), OsFamily::windows, ExpressionChannel::variable},
      {std::string(variable_room, 'a'), OsFamily::windows, ExpressionChannel::variable},
      {std::string(variable_room + 1, 'a'), OsFamily::windows, ExpressionChannel::too_long},
      {std::string(variable_room - 2, 'a') + four_byte, OsFamily::windows, ExpressionChannel::variable},
      {std::string(variable_room - 1, 'a') + four_byte, OsFamily::windows, ExpressionChannel::too_long},
      // More bytes than room, but two-byte characters are one code unit each.
      {std::string(variable_room - 3, 'a') + "\xC3\xBC\xC3\xBC", OsFamily::windows, ExpressionChannel::variable},
      {std::string(200000, 'a'), OsFamily::posix, ExpressionChannel::variable},  // the OS has the last word
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expression_channel(c.expression, c.family), c.channel)
        << c.expression.size() << " bytes, windows " << (c.family == OsFamily::windows);
  }
}

}  // namespace
}  // namespace corvel
