#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "r/rscript.hpp"
#include "script/r_string.hpp"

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
      {"x" + std::string(3333, '\t'), OsFamily::posix, ExpressionChannel::variable},  // short, but split
      {std::string(9998, ' '), OsFamily::windows, ExpressionChannel::argument},       // no front end there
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

// A value that R's POSIX front end would change (split at a tab, lose a carriage return, decode
// "~n~", glob, or hand to an echo that rewrites backslashes) sends the expression around the
// front end; any other value, and R's own indexing brackets, keep the argument.
TEST(ExpressionChannel, KeepsValuesFromThePosixFrontEnd) {
  struct Case {
    std::vector<std::string> values;
    ExpressionChannel posix_channel;
  };
  const std::vector<Case> cases = {
      {{"dplyr", "Zürich 東京 🎉", "$(id);`id`'|&<>", "a b\nc", "x'y`z"}, ExpressionChannel::argument},
      {{"a\tb", "ab\r\ncd", "/tmp/x~+~y", "~n~", "*", "?", "[ab]", "b\\ack", "quo\"te", "bibliothèque~1"},
       ExpressionChannel::variable},
  };
  for (const auto& [values, posix_channel] : cases) {
    for (const std::string& value : values) {
      const std::string expression =
          "lib <- .libPaths()[1]; install.packages(c(" + r_string(value) + "), lib = lib); x <- c(1)[1]";
      EXPECT_EQ(expression_channel(expression, OsFamily::posix), posix_channel) << value;
      EXPECT_EQ(expression_channel(expression, OsFamily::windows), ExpressionChannel::argument) << value;
    }
  }
  // Single-quoted and backquoted literals are literals as well.
  EXPECT_EQ(expression_channel("f('[')", OsFamily::posix), ExpressionChannel::variable);
  EXPECT_EQ(expression_channel("`[`(x, 1)", OsFamily::posix), ExpressionChannel::variable);
  EXPECT_EQ(expression_channel("f(\"'\")[1]", OsFamily::posix), ExpressionChannel::argument);
}

}  // namespace
}  // namespace corvel
