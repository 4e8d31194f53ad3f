// The portable part of starting a child: the environment it gets.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace corvel::platform {
namespace {

TEST(MergeEnvironment, AddsEntriesReplacingThoseOfTheirName) {
  struct Case {
    std::string name;
    std::vector<std::string_view> ours;
    std::vector<EnvironmentEntry> extra;
    EnvironmentNames names;
    std::vector<std::string> merged;
  };
  const std::vector<Case> cases = {
      {"nothing added", {"A=1", "B=2"}, {}, EnvironmentNames::exact, {"A=1", "B=2"}},
      {"added last", {"A=1"}, {{"X", "long = value"}}, EnvironmentNames::exact, {"A=1", "X=long = value"}},
      {"replaced", {"X=old", "A=1", "X=twice"}, {{"X", ""}}, EnvironmentNames::exact, {"A=1", "X="}},
      {"a longer or shorter name is another variable",
       {"XY=1", "X=2", "XX=3"},
       {{"X", "new"}},
       EnvironmentNames::exact,
       {"XY=1", "XX=3", "X=new"}},
      {"case counts on POSIX", {"x=1"}, {{"X", "2"}}, EnvironmentNames::exact, {"x=1", "X=2"}},
      {"case does not count on Windows",
       {"Corvel_Expression=old", "Path=C:\\"},
       {{"CORVEL_EXPRESSION", "new"}},
       EnvironmentNames::ignoring_ascii_case,
       {"Path=C:\\", "CORVEL_EXPRESSION=new"}},
      {"Windows' per-drive folders keep their names",
       {"=C:=C:\\work", "=D:=D:\\"},
       {{"=C:", "C:\\other"}},
       EnvironmentNames::ignoring_ascii_case,
       {"=D:=D:\\", "=C:=C:\\other"}},
      {"an entry without '=' stays", {"odd", "A=1"}, {{"A", "2"}}, EnvironmentNames::exact, {"odd", "A=2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_environment(c.ours, c.extra, c.names), c.merged) << c.name;
  }
}

}  // namespace
}  // namespace corvel::platform
