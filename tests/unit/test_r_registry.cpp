// Where R's Windows installer records itself: the pure part of the search for Rscript.exe.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "r/r_registry.hpp"

namespace corvel {
namespace {

TEST(RVersionLess, ComparesVersionNumbersAsNumbers) {
  struct Case {
    std::string a;
    std::string b;
    std::optional<bool> less;
  };
  const std::vector<Case> cases = {
      {"4.9.1", "4.10.0", true},
      {"4.10.0", "4.9.1", false},
      {"4.2.2", "4.2.2", false},
      {"4.2", "4.2.0", false},
      {"4.2.0", "4.2", false},
      {"4.2", "4.2.1", true},
      {"3.6.3", "4.0.0", true},
      {"10.0.0", "9.9.9", false},
      {"4.3.0 Pre-release", "4.3.1", true},
      {"4.3.0 Pre-release", "4.2.3", false},
      {"R64", "4.2.2", std::nullopt},
      {"4.2.2", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r_version_less(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
}

TEST(RInstallPath, PrefersTheKeysOwnValueThenTheNewestVersionThatNamesAFolder) {
  struct Case {
    std::string name;
    std::optional<std::string> own;
    std::vector<RVersionRecord> versions;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {"own value", R"(C:\R\R-4.1.0)", {{"4.2.2", R"(C:\R\R-4.2.2)"}}, R"(C:\R\R-4.1.0)"},
      {"empty own value", "", {{"4.2.2", R"(C:\R\R-4.2.2)"}}, R"(C:\R\R-4.2.2)"},
      {"numeric order",
       std::nullopt,
       {{"4.9.1", R"(C:\R\R-4.9.1)"}, {"4.10.0", R"(C:\R\R-4.10.0)"}, {"4.2.2", R"(C:\R\R-4.2.2)"}},
       R"(C:\R\R-4.10.0)"},
      {"newest without a folder",
       std::nullopt,
       {{"4.2.2", R"(C:\R\R-4.2.2)"}, {"4.3.0", std::nullopt}, {"4.2.3", ""}},
       R"(C:\R\R-4.2.2)"},
      {"names that are not versions",
       std::nullopt,
       {{"Rtools", R"(C:
tools)"},
        {"3.6.0", R"(C:\R\old)"}},
       R"(C:\R\old)"},
      {"nothing recorded", std::nullopt, {}, std::nullopt},
      {"only non-versions",
       std::nullopt,
       {{"Rtools", R"(C:
tools)"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r_install_path(c.own, c.versions), c.chosen) << c.name;
  }
}

TEST(RscriptCandidates, TriesBinThenBinX64) {
  const std::vector<std::string> expected = {R"(C:\Program Files\R\R-4.2.2\bin\Rscript.exe)",
                                             R"(C:\Program Files\R\R-4.2.2\bin\x64\Rscript.exe)"};
  EXPECT_EQ(rscript_candidates(R"(C:\Program Files\R\R-4.2.2)"), expected);
  EXPECT_EQ(rscript_candidates(R"(C:\Program Files\R\R-4.2.2\)"), expected);
  EXPECT_TRUE(rscript_candidates("").empty());
}
}  // namespace
}  // namespace corvel
