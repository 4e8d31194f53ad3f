#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "script/git_sources.hpp"
#include "script/install_script.hpp"
#include "script/r_string.hpp"

namespace corvel {
namespace {

const std::string PREAMBLE = "personal_lib <- " + std::string(LIBRARY_BLOCK) +
                             "; if (file.access(.libPaths()[1], 2) != 0) .libPaths(c(personal_lib, .libPaths()))";
constexpr std::string_view U = "https://cloud.example/";

std::string verify(std::string_view lib, std::string_view packages) {
  return "local({ missing <- Filter(function(p) !nzchar(system.file(package = p, lib.loc = " + std::string(lib) +
         ")), c(" + std::string(packages) +
         ")); if (length(missing) > 0) stop(\"these packages were not installed: \", "
         "paste(unique(missing), collapse = \", \"), call. = FALSE) })";
}

Cli make(auto&& fill) {
  Cli cli;
  fill(cli);
  return cli;
}

TEST(RString, DoublesBackslashesThenEscapesQuotes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"dplyr", R"("dplyr")"},
      {R"(C:\R\lib)", R"("C:\\R\\lib")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(\")", R"("\\\"")"},
      {"tab\tline\nend", "\"tab\tline\nend\""},
      {"Zürich 東京", "\"Zürich 東京\""},
      {R"(x"); system("id"); (")", R"("x\"); system(\"id\"); (\"")"},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(r_string(text), literal) << text;
}

TEST(LibraryBlock, IsFifteenLinesOf496Characters) {
  EXPECT_EQ(LIBRARY_BLOCK.size(), 496u);
  EXPECT_EQ(std::count(LIBRARY_BLOCK.begin(), LIBRARY_BLOCK.end(), '\n'), 14);
  EXPECT_EQ(LIBRARY_BLOCK.find_first_of("\t\r"), std::string_view::npos);
  EXPECT_TRUE(LIBRARY_BLOCK.starts_with("local({\n    lib <- .libPaths()[1]\n"));
  EXPECT_TRUE(LIBRARY_BLOCK.ends_with("\n    } else {\n        lib\n    }\n})"));
}

TEST(BuildInstallScript, WritesStatementsInOrder) {
  struct Case {
    std::string name;
    Cli cli;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing but the preamble", Cli{}, PREAMBLE},
      {"two packages", make([](Cli& c) {
         c.packages = {"a", "b"};
       }),
       PREAMBLE + "; install.packages(c(\"a\", \"b\"), repos = c(\"https://cloud.example/\")); " +
           verify("NULL", "\"a\", \"b\"")},
      {"library and update only", make([](Cli& c) {
         c.library = "/lib";
         c.update = true;
       }),
       "update.packages(ask = FALSE, lib.loc = \"/lib\", repos = c(\"https://cloud.example/\"))"},
      {"update without library carries the whole block", make([](Cli& c) { c.update = true; }),
       PREAMBLE + "; update.packages(ask = FALSE, lib.loc = " + std::string(LIBRARY_BLOCK) +
           ", repos = c(\"https://cloud.example/\"))"},
      {"url first in update and install, library with backslashes", make([](Cli& c) {
         c.packages = {"p", "p"};
         c.library = R"(C:\R\lib)";
         c.update = true;
         c.url = "https://my.repo/";
       }),
       R"(update.packages(ask = FALSE, lib.loc = "C:\\R\\lib", repos = c("https://my.repo/", "https://cloud.example/")); )"
       R"(install.packages(c("p", "p"), repos = c("https://my.repo/", "https://cloud.example/"), lib = "C:\\R\\lib"); )" +
           verify(R"("C:\\R\\lib")", R"("p", "p")")},
      {"url equal to the repository is listed twice", make([](Cli& c) {
         c.library = "L";
         c.packages = {"x"};
         c.url = std::string(U);
       }),
       R"(install.packages(c("x"), repos = c("https://cloud.example/", "https://cloud.example/"), lib = "L"); )" +
           verify(R"("L")", R"("x")")},
      {"quotes in names and urls", make([](Cli& c) {
         c.library = "L";
         c.packages = {R"(a"b\c)"};
         c.url = R"(u")";
       }),
       R"(install.packages(c("a\"b\\c"), repos = c("u\"", "https://cloud.example/"), lib = "L"); )" +
           verify(R"("L")", R"("a\"b\\c")")},
      {"git sources grouped by host after the CRAN install", make([](Cli& c) {
         c.library = "L";
         c.packages = {"x"};
         c.codeberg = {"c/d"};
         c.github = {"Owner/Repo.git", "Owner/Repo.git"};
         c.gitlab = {"g/l"};
         c.url = "https://ignored.for.git/";
       }),
       R"(install.packages(c("x"), repos = c("https://ignored.for.git/", "https://cloud.example/"), lib = "L"); )"
       R"(.libPaths(c("L", .libPaths())); )"
       R"(if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = "https://cloud.example/", lib = "L"); )"
       R"(remotes::install_git("https://github.com/Owner/Repo.git.git", lib = "L", upgrade = "never"); )"
       R"(remotes::install_git("https://github.com/Owner/Repo.git.git", lib = "L", upgrade = "never"); )"
       R"(remotes::install_git("https://gitlab.com/g/l.git", lib = "L", upgrade = "never"); )"
       R"(remotes::install_git("https://codeberg.org/c/d.git", lib = "L", upgrade = "never"); )" +
           verify(R"("L")", R"("x")")},
      {"git only, no library: no lib arguments and no package check", make([](Cli& c) { c.bitbucket = {"b/b"}; }),
       PREAMBLE +
           R"(; if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = "https://cloud.example/"); )"
           R"(remotes::install_git("https://bitbucket.org/b/b.git", upgrade = "never"))"},
  };
  for (const auto& [name, cli, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(build_install_script(cli, U), expected);
  }
}

TEST(BuildInstallScript, NothingToDoWithALibrary) {
  EXPECT_EQ(build_install_script(make([](Cli& c) { c.library = "/lib"; }), U),
            std::unexpected(RunError::message("no packages or git sources provided")));
}

TEST(GitSourceUrl, KeepsCaseAndTrimsSpec) {
  EXPECT_EQ(git_source_url({&GIT_HOSTS[0], " MyOrg/MyRepo "}), "https://github.com/MyOrg/MyRepo.git");
  EXPECT_EQ(git_source_url({&GIT_HOSTS[2], "o/r.git"}), "https://bitbucket.org/o/r.git.git");
  EXPECT_TRUE(git_statements(Cli{}, U).empty());
}

}  // namespace
}  // namespace corvel
