#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "r/rscript.hpp"
#include "script/git_sources.hpp"
#include "script/install_script.hpp"
#include "script/r_script.hpp"
#include "script/r_string.hpp"
#include "support/test_support.hpp"

namespace corvel {
namespace {

const std::string PREAMBLE = "personal_lib <- " + std::string(LIBRARY_BLOCK) +
                             "; if (file.access(.libPaths()[1], 2) != 0) .libPaths(c(personal_lib, .libPaths()))";
constexpr std::string_view U = "https://cloud.example/";

// In an expected expression, "…" stands for any text: the R code of the installed-check is
// checked by the real-R tests, so these tests only pin the values that fill it.
constexpr std::string_view ANY = "…";

// Whether `actual` is `expected` with each ANY replaced by some text (the shortest that fits,
// but for the last).
::testing::AssertionResult matches(std::string_view actual, std::string_view expected) {
  std::size_t at = 0;
  bool first = true;
  for (std::string_view rest = expected;;) {
    const std::size_t elision = rest.find(ANY);
    const std::string_view piece = rest.substr(0, elision);
    // The first piece starts the text and the last one ends it; the others are found in turn.
    const bool last = elision == std::string_view::npos;
    std::size_t found = first ? (actual.starts_with(piece) ? 0 : std::string_view::npos) : actual.find(piece, at);
    if (last && !first && found != std::string_view::npos) {
      found = actual.ends_with(piece) && actual.size() - piece.size() >= at ? actual.size() - piece.size()
                                                                            : std::string_view::npos;
    }
    if (found == std::string_view::npos) {
      return ::testing::AssertionFailure() << "\n" << actual << "\ndoes not match\n" << expected << "\nat\n" << piece;
    }
    at = found + piece.size();
    first = false;
    if (elision == std::string_view::npos) {
      if (at == actual.size()) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "\n" << actual << "\nhas more than\n" << expected;
    }
    rest.remove_prefix(elision + ANY.size());
  }
}

const std::string MORE(ANY);

// The noting of the previous copies before the CRAN install, after the definitions it needs.
std::string mark(std::string_view lib, std::string_view packages) {
  return MORE + "\ncorvel_previous <- corvel_mark_previous(" + std::string(lib) + ", c(" + std::string(packages) +
         "), \".corvel-previous-copy-\")";
}

// The creation of a named library, after its definition.
std::string create(std::string_view lib) { return MORE + "\ncorvel_create_library(" + std::string(lib) + ")"; }

// The installed-check, after the definitions it needs: its arguments in order, on one line or
// one a line.
std::string verify(std::string_view lib, const std::vector<std::string>& arguments) {
  std::string expected = MORE + "\ncorvel_check_installed(" + MORE + std::string(lib);
  for (const std::string& argument : arguments) expected += "," + MORE + argument;
  return expected + MORE + ")";
}

std::string verify(std::string_view lib) {
  return verify(lib, {"corvel_previous$packages", "kept = corvel_kept(corvel_previous)"});
}

// The project's check, which comes first: it reads `dir`'s DESCRIPTION.
std::string project_check(std::string_view dir) { return MORE + "\ncorvel_check_project(" + std::string(dir) + ")"; }

// The check of the project's dependencies after the installs: `fields` of `dir`'s
// DESCRIPTION, looked for in `lib` and on R's search path.
std::string project_verify(std::string_view dir, std::string_view fields, std::string_view lib) {
  return MORE + "\ncorvel_check_dependencies(" + std::string(dir) + ", c(" + std::string(fields) + "), " +
         std::string(lib) + ")";
}

constexpr std::string_view HARD = R"("depends", "imports", "linkingto")";
constexpr std::string_view HARD_AND_SUGGESTS = R"("depends", "imports", "linkingto", "suggests")";

using test::git_source;
using test::make_request;

TEST(RString, EscapesBackslashQuoteAndBidirectionalControlsOnly) {
  // U+202E (right-to-left override) is E2 80 AE; U+2069 (pop directional isolate) E2 81 A9.
  // What R's POSIX front end would change (tab, "~", globs) stays: the channel keeps it from
  // the front end.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"dplyr", R"("dplyr")"},
      {"line\nfeed and space", "\"line\nfeed and space\""},
      {"ab\r\ncd", "\"ab\r\ncd\""},
      {"Zürich 東京 🎉", "\"Zürich 東京 🎉\""},
      {"$(id);`id`'|&<>", "\"$(id);`id`'|&<>\""},
      {R"(C:\R\lib)", R"("C:\\R\\lib")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(\")", R"("\\\"")"},
      {R"(x"); system("id"); (")", R"("x\"); system(\"id\"); (\"")"},
      {"nosuchpkg\t--version\t", "\"nosuchpkg\t--version\t\""},
      {"/tmp/x~+~y~n~ *?[ab]", "\"/tmp/x~+~y~n~ *?[ab]\""},
      {"bibliothèque~1", "\"bibliothèque~1\""},
      {"\\u0041", R"("\\u0041")"},
      {"a\xE2\x80\xAE"
       "b",
       R"("a\u202eb")"},
      // Beside such an escape, non-ASCII is escaped as well, beyond the BMP with \U.
      {"\xE2\x81\xA9\\é🎉", R"("\u2069\\\u00e9\U0001f389")"},
      // Invalid UTF-8 has no characters to escape; its bytes stay as they are.
      {"\xFF*", "\"\xFF*\""},
      {"\xFF\xE2\x80\xAA", "\"\xFF\\u202a\""},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(r_string(text), literal) << text;
}

TEST(LibraryBlock, IsOneRExpressionWithoutTabsOrCarriageReturns) {
  EXPECT_EQ(LIBRARY_BLOCK.find_first_of("\t\r"), std::string_view::npos);
  EXPECT_TRUE(LIBRARY_BLOCK.starts_with("local({\n    lib <- .libPaths()[1]\n"));
  EXPECT_TRUE(LIBRARY_BLOCK.ends_with("\n    } else {\n        lib\n    }\n})"));
}

TEST(BuildInstallScript, WritesStatementsInOrder) {
  struct Case {
    std::string name;
    Request request;
    std::string expected;
  };
  const std::string lib = ".libPaths()[1]";
  const std::string outdated_u = R"(outdated = corvel_outdated("L", c("https://cloud.example/")))";
  const std::vector<Case> cases = {
      {"nothing but the preamble", Request{}, PREAMBLE},
      {"two packages", make_request([](Request& c) {
         c.packages = {"a", "b"};
       }),
       PREAMBLE + mark(lib, R"("a", "b")") +
           "\ninstall.packages(c(\"a\", \"b\"), repos = c(\"https://cloud.example/\"))" + verify(lib)},
      {"library and update only", make_request([](Request& c) {
         c.library = "L";
         c.update = true;
       }),
       create(R"("L")") + "\nupdate.packages(ask = FALSE, lib.loc = \"L\", repos = c(\"https://cloud.example/\"))" +
           verify(R"("L")", {outdated_u})},
      {"update without library carries the whole block", make_request([](Request& c) { c.update = true; }),
       PREAMBLE + MORE + "\nupdate.packages(ask = FALSE, lib.loc = " + std::string(LIBRARY_BLOCK) +
           ", repos = c(\"https://cloud.example/\"))" +
           verify(lib, {R"(outdated = corvel_outdated(.libPaths()[1], c("https://cloud.example/")))"})},
      {"url first in update and install, library with backslashes", make_request([](Request& c) {
         c.packages = {"p", "p"};
         c.library = R"(C:\R\lib)";
         c.update = true;
         c.urls = {"https://my.repo/"};
       }),
       create(r_string(R"(C:\R\lib)")) + MORE + "\nupdate.packages(ask = FALSE, lib.loc = " + r_string(R"(C:\R\lib)") +
           R"(, repos = c("https://my.repo/", "https://cloud.example/")))" +
           mark(r_string(R"(C:\R\lib)"), R"("p", "p")") +
           "\n"
           R"(install.packages(c("p", "p"), repos = c("https://my.repo/", "https://cloud.example/"), lib = )" +
           r_string(R"(C:\R\lib)") + ")" +
           verify(r_string(R"(C:\R\lib)"), {"corvel_previous$packages", "kept = corvel_kept(corvel_previous)",
                                            "outdated = corvel_outdated(" + r_string(R"(C:\R\lib)") +
                                                R"(, c("https://my.repo/", "https://cloud.example/")))"})},
      {"every url, in order, ahead of CRAN", make_request([](Request& c) {
         c.library = "L";
         c.packages = {"x"};
         c.urls = {"https://b.example/", "https://a.example/"};
       }),
       create(R"("L")") + mark(R"("L")", R"("x")") +
           R"(
install.packages(c("x"), repos = c("https://b.example/", "https://a.example/", "https://cloud.example/"), lib = "L"))" +
           verify(R"("L")")},
      {"url equal to the repository is listed twice", make_request([](Request& c) {
         c.library = "L";
         c.packages = {"x"};
         c.urls = {std::string(U)};
       }),
       create(R"("L")") + mark(R"("L")", R"("x")") +
           R"(
install.packages(c("x"), repos = c("https://cloud.example/", "https://cloud.example/"), lib = "L"))" +
           verify(R"("L")")},
      {"quotes in names and urls", make_request([](Request& c) {
         c.library = "L";
         c.packages = {R"(a"b\c)"};
         c.urls = {R"(u")"};
       }),
       create(R"("L")") + mark(R"("L")", r_string(R"(a"b\c)")) + "\ninstall.packages(c(" + r_string(R"(a"b\c)") +
           "), repos = c(" + r_string(R"(u")") + R"(, "https://cloud.example/"), lib = "L"))" + verify(R"("L")")},
      {"git sources grouped by host after the CRAN install", make_request([](Request& c) {
         c.library = "L";
         c.packages = {"x"};
         c.git = {git_source("--github", "Owner/Repo.git"), git_source("--github", "Owner/Repo.git"),
                  git_source("--gitlab", "g/l"), git_source("--codeberg", "c/d")};
         c.urls = {"https://ignored.for.git/"};
       }),
       create(R"("L")") + mark(R"("L")", R"("x")") +
           R"(
install.packages(c("x"), repos = c("https://ignored.for.git/", "https://cloud.example/"), lib = "L"); )"
           R"(.libPaths(c("L", .libPaths()));
)"
           R"(if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = c("https://ignored.for.git/", "https://cloud.example/"), lib = "L"))" +
           MORE +
           R"(
corvel_require_remotes()
)"
           R"(corvel_git <- character();
)"
           R"(corvel_git <- c(corvel_git, "https://github.com/Owner/Repo.git" = remotes::install_git("https://github.com/Owner/Repo.git", lib = "L", upgrade = "never", repos = c("https://ignored.for.git/", "https://cloud.example/")));
)"
           R"(corvel_git <- c(corvel_git, "https://github.com/Owner/Repo.git" = remotes::install_git("https://github.com/Owner/Repo.git", lib = "L", upgrade = "never", repos = c("https://ignored.for.git/", "https://cloud.example/")));
)"
           R"(corvel_git <- c(corvel_git, "https://gitlab.com/g/l.git" = remotes::install_git("https://gitlab.com/g/l.git", lib = "L", upgrade = "never", repos = c("https://ignored.for.git/", "https://cloud.example/")));
)"
           R"(corvel_git <- c(corvel_git, "https://codeberg.org/c/d.git" = remotes::install_git("https://codeberg.org/c/d.git", lib = "L", upgrade = "never", repos = c("https://ignored.for.git/", "https://cloud.example/")))
)"
           R"(corvel_git_sources <- list(
  list("https://github.com/Owner/Repo.git"),
  list("https://github.com/Owner/Repo.git"),
  list("https://gitlab.com/g/l.git"),
  list("https://codeberg.org/c/d.git")
))" +
           verify(R"("L")", {"corvel_previous$packages", "kept = corvel_kept(corvel_previous)",
                             R"(git = corvel_git_not_installed("L", corvel_git, corvel_git_sources))"})},
      {"git only, no library: no lib arguments, and the check covers the git packages alone",
       make_request([](Request& c) { c.git = {git_source("--bitbucket", "b/b")}; }),
       PREAMBLE + MORE +
           R"(
if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = "https://cloud.example/"))" +
           MORE +
           R"(
corvel_require_remotes()
corvel_git <- character(); )"
           R"(corvel_git <- c(corvel_git, "https://bitbucket.org/b/b.git" = remotes::install_git("https://bitbucket.org/b/b.git", upgrade = "never", repos = c("https://cloud.example/")))
)"
           R"(corvel_git_sources <- list(
  list("https://bitbucket.org/b/b.git")
))" + verify(lib, {R"(git = corvel_git_not_installed(.libPaths()[1], corvel_git, corvel_git_sources))"})},
      {"jobs for update, install and every git install; subfolder and ref into their own git install",
       make_request([](Request& c) {
         c.library = "L";
         c.update = true;
         c.packages = {"x"};
         c.git = {git_source("--github", "o/r", "pkgs/one", "v1.0"), git_source("--github", "o/r", "", "main")};
         c.jobs = 4;
       }),
       create(R"("L")") + MORE +
           R"(
update.packages(ask = FALSE, lib.loc = "L", repos = c("https://cloud.example/"), Ncpus = 4))" +
           mark(R"("L")", R"("x")") +
           R"(
install.packages(c("x"), repos = c("https://cloud.example/"), lib = "L", Ncpus = 4); .libPaths(c("L", .libPaths()));
)"
           R"(if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = "https://cloud.example/", lib = "L"))" +
           MORE +
           R"(
corvel_require_remotes()
)"
           R"(corvel_git <- character();
)"
           R"(corvel_git <- c(corvel_git, "https://github.com/o/r.git" = remotes::install_git("https://github.com/o/r.git", subdir = "pkgs/one", ref = "v1.0", lib = "L", upgrade = "never", repos = c("https://cloud.example/"), Ncpus = 4));
)"
           R"(corvel_git <- c(corvel_git, "https://github.com/o/r.git" = remotes::install_git("https://github.com/o/r.git", ref = "main", lib = "L", upgrade = "never", repos = c("https://cloud.example/"), Ncpus = 4))
)"
           R"(corvel_git_sources <- list(
  list("https://github.com/o/r.git", subdir = "pkgs/one", ref = "v1.0"),
  list("https://github.com/o/r.git", ref = "main")
))" +
           verify(R"("L")", {"corvel_previous$packages", "kept = corvel_kept(corvel_previous)",
                             R"(git = corvel_git_not_installed("L", corvel_git, corvel_git_sources))", outdated_u})},
      {"skip-installed installs only what the target library lacks wholly, and marks nothing",
       make_request([](Request& c) {
         c.packages = {"x", "y"};
         c.skip_installed = true;
       }),
       PREAMBLE + MORE +
           R"(
install.packages(corvel_not_installed(c("x", "y"), .libPaths()[1]), repos = c("https://cloud.example/")))" +
           verify(lib, {R"(c("x", "y"))"})},
      {"a project alone: checked first, installed through remotes, its dependencies checked last",
       make_request([](Request& c) {
         c.library = "L";
         c.deps = ".";
       }),
       project_check(R"(".")") + create(R"("L")") +
           R"(
.libPaths(c("L", .libPaths())); )"
           R"(if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = "https://cloud.example/", lib = "L"))" +
           MORE +
           R"(
corvel_require_remotes()
)"
           R"(remotes::install_deps(".", dependencies = NA, upgrade = "never", repos = c("https://cloud.example/"), lib = "L"))" +
           project_verify(R"(".")", HARD, R"("L")") + verify(R"("L")", {})},
      {"a project with suggests beside packages and git: one bootstrap, both checks", make_request([](Request& c) {
         c.packages = {"x"};
         c.git = {git_source("--gitlab", "g/l")};
         c.deps = R"(C:\proj "x")";
         c.suggests = true;
         c.jobs = 2;
       }),
       project_check(r_string(R"(C:\proj "x")")) + "\n" + PREAMBLE + mark(lib, R"("x")") +
           R"(
install.packages(c("x"), repos = c("https://cloud.example/"), Ncpus = 2); )"
           R"(if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = "https://cloud.example/"))" +
           MORE +
           R"(
corvel_require_remotes()
)"
           R"(corvel_git <- character();
)"
           R"(corvel_git <- c(corvel_git, "https://gitlab.com/g/l.git" = remotes::install_git("https://gitlab.com/g/l.git", upgrade = "never", repos = c("https://cloud.example/"), Ncpus = 2));
)"
           "remotes::install_deps(" +
           r_string(R"(C:\proj "x")") +
           R"(, dependencies = TRUE, upgrade = "never", repos = c("https://cloud.example/"), Ncpus = 2))" + MORE +
           project_verify(r_string(R"(C:\proj "x")"), HARD_AND_SUGGESTS, lib) +
           verify(lib, {"corvel_previous$packages", "kept = corvel_kept(corvel_previous)",
                        R"(git = corvel_git_not_installed(.libPaths()[1], corvel_git, corvel_git_sources))"})},
      {"bioc: remotes is there before the update, and Bioconductor sits between the url and CRAN everywhere",
       make_request([](Request& c) {
         c.library = "L";
         c.update = true;
         c.packages = {"x"};
         c.git = {git_source("--github", "o/r")};
         c.deps = "p";
         c.urls = {"https://my.repo/"};
         c.bioc = true;
       }),
       project_check(R"("p")") + create(R"("L")") +
           R"(
.libPaths(c("L", .libPaths())); )"
           R"(if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = c("https://my.repo/", "https://cloud.example/"), lib = "L"))" +
           MORE +
           R"(
corvel_require_remotes()
)" + MORE + R"(
update.packages(ask = FALSE, lib.loc = "L", repos = c("https://my.repo/", remotes::bioc_install_repos(), "https://cloud.example/")))" +
           mark(R"("L")", R"("x")") +
           R"(
install.packages(c("x"), repos = c("https://my.repo/", remotes::bioc_install_repos(), "https://cloud.example/"), lib = "L"); )"
           R"(corvel_git <- character();
)"
           R"(corvel_git <- c(corvel_git, "https://github.com/o/r.git" = remotes::install_git("https://github.com/o/r.git", lib = "L", upgrade = "never", repos = c("https://my.repo/", remotes::bioc_install_repos(), "https://cloud.example/")));
)"
           R"(remotes::install_deps("p", dependencies = NA, upgrade = "never", repos = c("https://my.repo/", remotes::bioc_install_repos(), "https://cloud.example/"), lib = "L"))" +
           MORE + project_verify(R"("p")", HARD, R"("L")") +
           verify(
               R"("L")",
               {"corvel_previous$packages", "kept = corvel_kept(corvel_previous)",
                R"(git = corvel_git_not_installed("L", corvel_git, corvel_git_sources))",
                R"(outdated = corvel_outdated("L", c("https://my.repo/", remotes::bioc_install_repos(), "https://cloud.example/")))"})},
      {"bioc for CRAN packages alone", make_request([](Request& c) {
         c.packages = {"x"};
         c.bioc = true;
         c.skip_installed = true;
       }),
       PREAMBLE +
           R"(; if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = "https://cloud.example/"))" +
           MORE +
           R"(
install.packages(corvel_not_installed(c("x"), .libPaths()[1]), repos = c(remotes::bioc_install_repos(), "https://cloud.example/")))" +
           verify(".libPaths()[1]", {R"(c("x"))"})},
      {"pins and local packages after the CRAN install, through remotes, each checked its own way",
       make_request([](Request& c) {
         c.library = "L";
         c.pins = {{"alpha", "1.0-2"}, {"be\"ta", "2.0"}};
         c.local_packages = {"pkg_1.0.tar.gz", "./dir"};
         c.urls = {"https://my.repo/"};
         c.jobs = 2;
       }),
       create(R"("L")") +
           R"(
.libPaths(c("L", .libPaths())); )"
           R"(if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = c("https://my.repo/", "https://cloud.example/"), lib = "L"))" +
           MORE +
           R"(
corvel_require_remotes()
corvel_pins <- c("alpha" = "1.0-2", "be\"ta" = "2.0"))" +
           MORE +
           R"(
corvel_install_pins(corvel_pins, c("https://my.repo/", "https://cloud.example/"), "L", Ncpus = 2)
remotes::install_local("pkg_1.0.tar.gz", upgrade = "never", repos = c("https://my.repo/", "https://cloud.example/"), lib = "L", Ncpus = 2);
remotes::install_local("./dir", upgrade = "never", repos = c("https://my.repo/", "https://cloud.example/"), lib = "L", Ncpus = 2))" +
           verify(R"("L")", {"failed = c(" + MORE + R"(corvel_pins_not_installed(corvel_pins, "L"),)" + MORE +
                             R"(corvel_local_not_installed(c("pkg_1.0.tar.gz", "./dir"), "L"))" + MORE})},
  };
  for (const auto& [name, request, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(matches(build_install_script(request, U).value_or("(error)"), expected));
  }
}

TEST(BuildInstallScript, DefinesEachHelperOnceBeforeItsFirstCallAndOnlyWhatTheRunCalls) {
  const std::vector<Request> requests = {
      make_request([](Request& c) { c.packages = {"dplyr"}; }),
      make_request([](Request& c) {
        c.library = "lib";
        c.packages = {"dplyr"};
        c.skip_installed = true;
      }),
      make_request([](Request& c) {
        c.library = "lib";
        c.git = {git_source("--github", "o/r")};
      }),
      make_request([](Request& c) {
        c.update = true;
        c.deps = "proj";
        c.bioc = true;
      }),
      make_request([](Request& c) {
        c.packages = {"a"};
        c.r_repos = true;
      }),
  };
  for (const Request& request : requests) {
    const std::string expression =
        build_install_script(request, request.r_repos ? configured_repositories(U) : CranSource(U)).value();
    SCOPED_TRACE(expression);
    for (const r_code::Helper& helper : r_code::HELPERS) {
      const std::string name(helper.name);
      const std::size_t definition = expression.find(name + " <- function(");
      const std::size_t first_use = expression.find(name + "(");
      // A helper is defined when a statement or another helper calls it, and only then.
      const bool called = first_use != std::string::npos && first_use < definition;
      EXPECT_FALSE(called) << name << " is called before it is defined";
      if (definition != std::string::npos) {
        EXPECT_EQ(expression.find(name + " <- function(", definition + 1), std::string::npos) << name;
        EXPECT_NE(expression.find(name, definition + name.size()), std::string::npos) << name << " is unused";
      }
    }
    EXPECT_EQ(expression.find("corvel_git_not_installed") != std::string::npos, !request.git.empty());
    EXPECT_EQ(expression.find("corvel_outdated") != std::string::npos, request.update);
    std::size_t longest = 0;
    for (std::size_t start = 0; start <= expression.size();) {
      const std::size_t end = std::min(expression.find('\n', start), expression.size());
      longest = std::max(longest, end - start);
      start = end + 1;
    }
    EXPECT_LE(longest, 200U);
  }
}

TEST(BuildInstallScript, APlainRunHoldsNothingThatRsFrontEndWouldChange) {
  // The front end of R on POSIX would change corvel's own code if it held a backslash, a
  // tilde, a tab or a glob. With the summary's helpers a run no longer fits R's -e limit and
  // goes through the variable anyway; its code must still be fit for -e when it is short.
  const std::string expression = build_install_script(make_request([](Request& c) {
                                                        c.library = "/home/me/R/library";
                                                        c.packages = {"dplyr", "data.table"};
                                                        c.update = true;
                                                        c.git = {git_source("--github", "o/r", "sub", "v1")};
                                                        c.report = "/tmp/report.json";
                                                        c.quiet = true;
                                                      }),
                                                      U)
                                     .value();
  EXPECT_EQ(expression.find_first_of("\t\r~*?\\"), std::string::npos);
}

TEST(BuildInstallScript, NothingToDoWithALibrary) {
  EXPECT_EQ(build_install_script(make_request([](Request& c) { c.library = "/lib"; }), U),
            std::unexpected(RunError::message("no packages or git sources provided")));
  // Bioconductor's repositories are no work on their own.
  EXPECT_EQ(build_install_script(make_request([](Request& c) {
                                   c.library = "/lib";
                                   c.bioc = true;
                                 }),
                                 U),
            std::unexpected(RunError::message("no packages or git sources provided")));
}

TEST(GitSourceUrl, KeepsCaseAndLeavesOutSubfolderAndRef) {
  EXPECT_EQ(git_source_url(git_source("--github", "MyOrg/MyRepo")), "https://github.com/MyOrg/MyRepo.git");
  EXPECT_EQ(git_source_url(git_source("--bitbucket", "o/r.git")), "https://bitbucket.org/o/r.git");
  EXPECT_EQ(git_source_url(git_source("--github", "o/r.github")), "https://github.com/o/r.github.git");
  GitSource any_url;
  any_url.url = "ssh://git@git.example.com/team/r.git";
  EXPECT_EQ(git_source_url(any_url), "ssh://git@git.example.com/team/r.git");
  EXPECT_EQ(git_source_url(git_source("--codeberg", "o/r", "sub/dir", "v1.0")), "https://codeberg.org/o/r.git");
  EXPECT_TRUE(git_statements(Request{}, install_arguments(Request{}, U)).empty());
}

}  // namespace
}  // namespace corvel
