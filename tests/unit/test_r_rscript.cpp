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
  const std::vector<Case> cases = {
      {std::string(9998, ';'), OsFamily::posix, ExpressionChannel::argument},
      {std::string(9999, ';'), OsFamily::posix, ExpressionChannel::variable},
      {"x" + std::string(3332, ' '), OsFamily::posix, ExpressionChannel::argument},  // 9,997
      {"x" + std::string(3333, ' '), OsFamily::posix, ExpressionChannel::variable},  // 10,000
      {"x" + std::string(3333, '\n'), OsFamily::posix, ExpressionChannel::variable},
      {"x" + std::string(3333, '\t'), OsFamily::posix, ExpressionChannel::variable},  // short, but split
      {std::string(9998, ' '), OsFamily::windows, ExpressionChannel::argument},       // no front end there
      {std::string(9999, ' '), OsFamily::windows, ExpressionChannel::variable},
      {std::string(200000, 'a'), OsFamily::windows, ExpressionChannel::variable},  // in several parts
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

// A long text goes into numbered variables, each small enough for one Windows variable and one
// Linux string, cut between characters, and joined again it is the text.
TEST(VariableParts, CutsBetweenCharactersIntoNumberedVariables) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string text;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"x", {1}},
      {std::string(VARIABLE_PART_LIMIT, 'a'), {VARIABLE_PART_LIMIT}},
      {std::string(VARIABLE_PART_LIMIT + 1, 'a'), {VARIABLE_PART_LIMIT, 1}},
      // The cut would split the euro sign: it moves before it.
      {std::string(VARIABLE_PART_LIMIT - 1, 'a') + euro, {VARIABLE_PART_LIMIT - 1, 3}},
      {std::string(2 * VARIABLE_PART_LIMIT + 5, 'b'), {VARIABLE_PART_LIMIT, VARIABLE_PART_LIMIT, 5}},
  };
  for (const auto& [text, sizes] : cases) {
    const std::vector<VariablePart> parts = variable_parts("NAME", text);
    ASSERT_EQ(parts.size(), sizes.size()) << text.size();
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].name, i == 0 ? std::string("NAME") : "NAME_" + std::to_string(i + 1));
      EXPECT_EQ(parts[i].value.size(), sizes[i]);
      joined += parts[i].value;
    }
    EXPECT_EQ(joined, text);
  }
}

}  // namespace
}  // namespace corvel
