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

// The start of the run, with the whole request (checked on its own below), and with a named
// library its creation.
const std::string STARTED = "run <- corvel$start(" + MORE + ")";
const std::string STARTED_IN_L = STARTED + "\ncorvel$create_library(run)";
const std::string STARTED_AFTER_PREAMBLE = PREAMBLE + "\n" + STARTED;
const std::string MARK = "\ncorvel$mark_previous(run)";
const std::string PREFLIGHT = "\ncorvel$preflight(run)";
const std::string FINISH = "\ncorvel$finish(run)";
const std::string REQUIRE_REMOTES = "\ncorvel$require_remotes()";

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
  const std::vector<Case> cases = {
      {"nothing but the preamble", Request{}, PREAMBLE},
      {"two packages", make_request([](Request& c) {
         c.packages = {"a", "b"};
       }),
       STARTED_AFTER_PREAMBLE + PREFLIGHT + MARK +
           "\ninstall.packages(corvel$to_install(run), repos = c(\"https://cloud.example/\"))" + FINISH},
      {"library and update only", make_request([](Request& c) {
         c.library = "L";
         c.update = true;
       }),
       STARTED_IN_L + "\nupdate.packages(ask = FALSE, lib.loc = \"L\", repos = c(\"https://cloud.example/\"))" +
           FINISH},
      {"update without library carries the whole block", make_request([](Request& c) { c.update = true; }),
       STARTED_AFTER_PREAMBLE + "\nupdate.packages(ask = FALSE, lib.loc = " + std::string(LIBRARY_BLOCK) +
           ", repos = c(\"https://cloud.example/\"))" + FINISH},
      {"url first in update and install, library with backslashes", make_request([](Request& c) {
         c.packages = {"p", "p"};
         c.library = R"(C:\R\lib)";
         c.update = true;
         c.urls = {"https://my.repo/"};
       }),
       STARTED_IN_L + PREFLIGHT + "\nupdate.packages(ask = FALSE, lib.loc = " + r_string(R"(C:\R\lib)") +
           R"(, repos = c("https://my.repo/", "https://cloud.example/")))" + MARK + "\n" +
           R"(install.packages(corvel$to_install(run), repos = c("https://my.repo/", "https://cloud.example/"), lib = )" +
           r_string(R"(C:\R\lib)") + ")" + FINISH},
      {"every url, in order, ahead of CRAN; quotes in names and urls", make_request([](Request& c) {
         c.library = "L";
         c.packages = {R"(a"b\c)"};
         c.urls = {"https://b.example/", R"(u")", std::string(U)};
       }),
       STARTED_IN_L + PREFLIGHT + MARK +
           "\ninstall.packages(corvel$to_install(run), repos = c(\"https://b.example/\", " + r_string(R"(u")") +
           R"(, "https://cloud.example/", "https://cloud.example/"), lib = "L"))" + FINISH},
      {"git sources grouped by host after the CRAN install, each handed to the run", make_request([](Request& c) {
         c.library = "L";
         c.packages = {"x"};
         c.git = {git_source("--github", "Owner/Repo.git"), git_source("--github", "Owner/Repo.git"),
                  git_source("--gitlab", "g/l"), git_source("--codeberg", "c/d", "sub", "v1")};
         c.urls = {"https://my.repo/"};
         c.jobs = 4;
       }),
       STARTED_IN_L + PREFLIGHT + MARK +
           R"(
install.packages(corvel$to_install(run), repos = c("https://my.repo/", "https://cloud.example/"), lib = "L", Ncpus = 4)
corvel$remotes_library()
.libPaths(c("L", .libPaths()));
)"
           R"(if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = c("https://my.repo/", "https://cloud.example/"), lib = corvel$new_remotes_library()))" +
           REQUIRE_REMOTES +
           R"(
corvel$git_source(run, 1, remotes::install_git("https://github.com/Owner/Repo.git", lib = "L", upgrade = "never", repos = c("https://my.repo/", "https://cloud.example/"), Ncpus = 4))
corvel$git_source(run, 2, remotes::install_git("https://github.com/Owner/Repo.git", lib = "L", upgrade = "never", repos = c("https://my.repo/", "https://cloud.example/"), Ncpus = 4))
corvel$git_source(run, 3, remotes::install_git("https://gitlab.com/g/l.git", lib = "L", upgrade = "never", repos = c("https://my.repo/", "https://cloud.example/"), Ncpus = 4))
corvel$git_source(run, 4, remotes::install_git("https://codeberg.org/c/d.git", subdir = "sub", ref = "v1", lib = "L", upgrade = "never", repos = c("https://my.repo/", "https://cloud.example/"), Ncpus = 4)))" +
           FINISH},
      {"git only, no library: no lib arguments",
       make_request([](Request& c) { c.git = {git_source("--bitbucket", "b/b")}; }),
       STARTED_AFTER_PREAMBLE + "\ncorvel$remotes_library()" +
           R"(
if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = "https://cloud.example/", lib = corvel$new_remotes_library()))" +
           REQUIRE_REMOTES +
           R"(
corvel$git_source(run, 1, remotes::install_git("https://bitbucket.org/b/b.git", upgrade = "never", repos = c("https://cloud.example/"))))" +
           FINISH},
      {"skip-installed installs only what the target library lacks wholly, and marks nothing",
       make_request([](Request& c) {
         c.packages = {"x", "y"};
         c.skip_installed = true;
       }),
       STARTED_AFTER_PREAMBLE + PREFLIGHT +
           R"(
install.packages(corvel$to_install(run), repos = c("https://cloud.example/")))" +
           FINISH},
      {"a project: checked first, installed through remotes by the run", make_request([](Request& c) {
         c.library = "L";
         c.deps = ".";
         c.quiet = true;
       }),
       STARTED + "\ncorvel$check_project(run)\ncorvel$create_library(run)\ncorvel$remotes_library()" +
           R"(
.libPaths(c("L", .libPaths())); )"
           R"(if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = "https://cloud.example/", lib = corvel$new_remotes_library()))" +
           REQUIRE_REMOTES + "\ncorvel$install_project(run)" + FINISH},
      {"bioc: remotes is there before the update, and Bioconductor sits between the url and CRAN everywhere",
       make_request([](Request& c) {
         c.library = "L";
         c.update = true;
         c.packages = {"x"};
         c.urls = {"https://my.repo/"};
         c.bioc = true;
         c.quiet = true;
       }),
       STARTED_IN_L + "\ncorvel$remotes_library()" +
           R"(
.libPaths(c("L", .libPaths()));
)"
           R"(if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = c("https://my.repo/", "https://cloud.example/"), lib = corvel$new_remotes_library()))" +
           REQUIRE_REMOTES + PREFLIGHT + R"(
update.packages(ask = FALSE, lib.loc = "L", repos = c("https://my.repo/", corvel$bioc_repos(run), "https://cloud.example/"), quiet = TRUE, keep_outputs = run$logs))" +
           MARK +
           R"(
install.packages(corvel$to_install(run), repos = c("https://my.repo/", corvel$bioc_repos(run), "https://cloud.example/"), lib = "L", quiet = TRUE, keep_outputs = run$logs))" +
           FINISH},
      {"pins and local packages after the CRAN install, through remotes, by the run", make_request([](Request& c) {
         c.pins = {{"alpha", "1.0-2"}};
         c.local_packages = {"pkg_1.0.tar.gz"};
       }),
       STARTED_AFTER_PREAMBLE + "\ncorvel$remotes_library()" +
           R"(
if (!requireNamespace("remotes", quietly = TRUE)) install.packages("remotes", repos = "https://cloud.example/", lib = corvel$new_remotes_library()))" +
           REQUIRE_REMOTES + "\ncorvel$install_pins(run)\ncorvel$install_local(run)" + FINISH},
  };
  for (const auto& [name, request, expected] : cases) {
    SCOPED_TRACE(name);
    const auto script = build_install_script(request, U);
    ASSERT_TRUE(script);
    EXPECT_TRUE(matches(script->statements, expected));
    EXPECT_EQ(script->calls_corvel, expected != PREAMBLE);
  }
}

// The run starts with the whole request: each thing asked for under its own name, every value
// an R string literal, and nothing that does not apply.
TEST(BuildInstallScript, StartsTheRunWithTheWholeRequest) {
  struct Case {
    std::string name;
    Request request;
    std::vector<std::string> fields;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"plain names",
       make_request([](Request& c) {
         c.packages = {"a", "b"};
       }),
       {R"(version = ")", R"(packages = c("a", "b"))", R"(cran = c("https://cloud.example/"))"},
       {"library =", "pins =", "git =", "bioc", "update =", "report =", "cache =", "binary ="}},
      {"every kind",
       make_request([](Request& c) {
         c.library = R"(C:\lib "x")";
         c.pins = {{"alpha", "1.0-2"}, {"be\"ta", "2.0"}};
         c.local_packages = {"./dir"};
         c.git = {git_source("--github", "o/r", "sub", "v1")};
         c.lockfile = "renv.lock";
         c.deps = "proj";
         c.suggests = true;
         c.needs = {"website"};
         c.urls = {"https://my.repo/"};
         c.bioc = true;
         c.bioc_packages = {"Biobase"};
         c.bioc_version = "3.18";
         c.update = true;
         c.skip_installed = true;
         c.jobs = 3;
         c.quiet = true;
         c.report = "r.json";
         c.no_cache = true;
       }),
       {"library = " + r_string(R"(C:\lib "x")"), R"(pins = c("alpha" = "1.0-2", "be\"ta" = "2.0"))",
        R"(local = c("./dir"))", R"(git = list(list(url = "https://github.com/o/r.git", subdir = "sub", ref = "v1")))",
        R"(lockfile = "renv.lock")", R"(deps = "proj")", "suggests = TRUE", R"(needs = c("website"))",
        R"(urls = c("https://my.repo/"))", "bioc = TRUE", R"(bioc_version = "3.18")", R"(bioc_packages = c("Biobase"))",
        R"(cran = c("https://cloud.example/"))", "update = TRUE", "skip = TRUE", "jobs = 3L", "quiet = TRUE",
        R"(report = "r.json")", "cache = FALSE"},
       {}},
  };
  for (const auto& [name, request, fields, absent] : cases) {
    SCOPED_TRACE(name);
    const std::string statements = build_install_script(request, U).value().statements;
    const std::size_t start = statements.find("run <- corvel$start(list(");
    ASSERT_NE(start, std::string::npos) << statements;
    const std::string request_text = statements.substr(start, statements.find("\n)", start) - start);
    for (const std::string& field : fields) EXPECT_NE(request_text.find(field), std::string::npos) << field;
    for (const std::string& field : absent) EXPECT_EQ(request_text.find(field), std::string::npos) << field;
  }
  // A binary service says so, for the load check at the run's end.
  const std::string binary =
      build_install_script(make_request([](Request& c) { c.packages = {"a"}; }), binary_service("https://bin.example/"))
          .value()
          .statements;
  EXPECT_NE(binary.find("binary = TRUE"), std::string::npos) << binary;
  // Many names wrap into lines that a person can read.
  Request many;
  for (int i = 0; i < 500; ++i) many.packages.push_back("package" + std::to_string(i));
  const std::string statements = build_install_script(many, U).value().statements;
  const std::string request_text = statements.substr(statements.find("run <- corvel$start("));
  std::size_t longest = 0;
  for (std::size_t line = 0; line < request_text.size();) {
    const std::size_t end = std::min(request_text.find('\n', line), request_text.size());
    if (request_text.compare(line, 16, "install.packages") == 0) break;
    longest = std::max(longest, end - line);
    line = end + 1;
  }
  EXPECT_LE(longest, 110U);
}

// The system's facts travel in the request as data, and the lookup comes before the first
// install of any kind: the update, the compiler pre-flight, install.packages and remotes.
TEST(BuildInstallScript, LooksUpSystemRequirementsBeforeAnythingIsInstalled) {
  SystemSetup system;
  system.install = true;
  system.manager = "dnf";
  system.distribution = "rockylinux";
  system.release = "9";
  system.system = R"(Rocky "9" \ $(id))";
  const std::string SYSREQS = "\ncorvel$system_requirements(run)";
  const Request request = make_request([](Request& c) {
    c.packages = {"a"};
    c.update = true;
    c.pins = {{"b", "1.0"}};
  });
  EXPECT_TRUE(matches(build_install_script(request, U, system).value().statements,
                      STARTED_AFTER_PREAMBLE + SYSREQS + PREFLIGHT + "\nupdate.packages(" + MORE + ")" + MARK +
                          "\ninstall.packages(" + MORE + ")" + "\ncorvel$remotes_library()" + MORE + FINISH));
  const std::string statements = build_install_script(request, U, system).value().statements;
  const std::string request_text = statements.substr(statements.find("sysreqs = list("));
  for (const std::string& field : {std::string("install = TRUE"), std::string("superuser = FALSE"),
                                   std::string(R"(manager = "dnf")"), std::string(R"(distribution = "rockylinux")"),
                                   std::string(R"(release = "9")"), "system = " + r_string(system.system)})
    EXPECT_NE(request_text.find(field), std::string::npos) << field;
  // With a library the run starts first; without a setup there is no lookup.
  const Request in_library = make_request([](Request& c) {
    c.library = "L";
    c.git = {git_source("--github", "o/r")};
  });
  EXPECT_TRUE(matches(build_install_script(in_library, U, system).value().statements,
                      STARTED_IN_L + SYSREQS + "\ncorvel$remotes_library()" + MORE + FINISH));
  for (const Request& r : {request, in_library}) {
    const std::string plain = build_install_script(r, U).value().statements;
    EXPECT_EQ(plain.find("sysreqs"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("system_requirements"), std::string::npos) << plain;
  }
}

TEST(BuildInstallScript, PackagesFromABinaryServiceAreInstalledByCorvel) {
  // corvel's own install reads the repositories, the library and the jobs from the run.
  const CranSource service = binary_service("https://b.example/");
  const std::vector<std::pair<Request, std::string>> cases = {
      {make_request([](Request& c) {
         c.packages = {"a", "b"};
       }),
       "corvel$binary_user_agent()\n" + PREAMBLE + "\n" + STARTED + MARK +
           "\ncorvel$install_binaries(run, c(\"a\", \"b\"))" + FINISH},
      {make_request([](Request& c) {
         c.packages = {"a"};
         c.library = "L";
         c.skip_installed = true;
         c.jobs = 2;
       }),
       "corvel$binary_user_agent()\n" + STARTED_IN_L + "\ncorvel$install_binaries(run, corvel$to_install(run))" +
           FINISH},
  };
  for (const auto& [request, expected] : cases)
    EXPECT_TRUE(matches(build_install_script(request, service).value().statements, expected));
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

// The credentials of a git URL reach R's environment alone: the statements hold the URL without
// them, and the external git, which reads its configuration from that environment.
TEST(GitCredentials, GoIntoTheEnvironmentAndNeverIntoTheStatements) {
  GitSource secret;
  secret.url = "https://h.example/o/r.git";
  secret.credentials = "u:T%40KEN";
  secret.ref = "v1";
  GitSource plain;
  plain.url = "https://h.example/o/plain.git";
  Request request;
  request.git = {plain, secret, secret};
  request.git[2].url = "https://h.example/o/other.git";
  request.git[2].credentials = "TOKEN22";

  const std::string statements = build_install_script(request, U).value().statements;
  EXPECT_EQ(statements.find("TOKEN"), std::string::npos) << statements;
  EXPECT_NE(statements.find(R"(list(url = "https://h.example/o/r.git", ref = "v1", git = "external", )"
                            R"(shown = "https://***@h.example/o/r.git"))"),
            std::string::npos)
      << statements;
  EXPECT_NE(statements.find(R"(remotes::install_git("https://h.example/o/r.git", ref = "v1", git = "external", )"),
            std::string::npos);
  EXPECT_NE(statements.find(R"(remotes::install_git("https://h.example/o/plain.git", upgrade)"), std::string::npos);

  // git sends what it would for the URL with the credentials: their basic authentication, decoded.
  const std::vector<EnvironmentVariable> ours = {
      {"GIT_CONFIG_KEY_0", "http.https://h.example/o/r.git.extraHeader"},
      {"GIT_CONFIG_VALUE_0", "Authorization: Basic dTpUQEtFTg=="},
      {"GIT_CONFIG_KEY_1", "http.https://h.example/o/other.git.extraHeader"},
      {"GIT_CONFIG_VALUE_1", "Authorization: Basic VE9LRU4yMjo="},
      {"GIT_CONFIG_COUNT", "2"},
  };
  // Entries that our own environment gives git already come first; a count git can't read goes.
  for (const std::optional<std::string_view> count : {std::optional<std::string_view>(), {""}, {"0"}, {"x1"}})
    EXPECT_EQ(git_credential_variables(request, count), ours) << count.value_or("unset");
  const std::vector<EnvironmentVariable> after_three = git_credential_variables(request, "3");
  ASSERT_EQ(after_three.size(), 5U);
  EXPECT_EQ(after_three[0], (EnvironmentVariable{"GIT_CONFIG_KEY_3", ours[0].value}));
  EXPECT_EQ(after_three[3], (EnvironmentVariable{"GIT_CONFIG_VALUE_4", ours[3].value}));
  EXPECT_EQ(after_three[4], (EnvironmentVariable{"GIT_CONFIG_COUNT", "5"}));
  request.git = {plain};
  EXPECT_TRUE(git_credential_variables(request, "3").empty());
}

}  // namespace
}  // namespace corvel
