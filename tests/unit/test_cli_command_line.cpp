#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/owner_repo.hpp"
#include "support/test_support.hpp"

namespace corvel {
namespace {

std::vector<std::string> with_program(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/local/bin/corvel");
  return words;
}

Request parsed(std::vector<std::string> words) {
  auto outcome = parse_words(with_program(std::move(words)));
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    ADD_FAILURE() << "refused, status " << exit->status << ": " << exit->err;
    return {};
  }
  return std::get<Request>(outcome);
}

ParseExit refused(std::vector<std::string> words) {
  auto outcome = parse_words(with_program(std::move(words)));
  if (auto* exit = std::get_if<ParseExit>(&outcome)) return *exit;
  ADD_FAILURE() << "accepted";
  return {};
}

struct ParseCase {
  std::vector<std::string> words;
  Request expected;
};

using test::git_source;
using test::make_request;

TEST(ParseCommandLine, FillsRequestFromWords) {
  const std::vector<ParseCase> cases = {
      {{}, Request{}},
      {{"a", "b", "--update", "c"}, make_request([](Request& c) {
         c.packages = {"a", "b", "c"};
         c.update = true;
       })},
      {{"--github", "a/b", "--gitlab", "e/f", "--github", "c/d"}, make_request([](Request& c) {
         c.git = {git_source("--github", "a/b"), git_source("--github", "c/d"), git_source("--gitlab", "e/f")};
       })},
      {{"--github", "a/b", "c/d"}, make_request([](Request& c) {
         c.git = {git_source("--github", "a/b")};
         c.packages = {"c/d"};
       })},
      {{"--github", "  Owner/Repo.git\t"},
       make_request([](Request& c) { c.git = {git_source("--github", "Owner/Repo.git")}; })},
      {{"--gitlab", " g/r/sub/dir@v1.0 ", "--github=o/r@main"}, make_request([](Request& c) {
         c.git = {git_source("--github", "o/r", "", "main"), git_source("--gitlab", "g/r", "sub/dir", "v1.0")};
       })},
      {{"--bitbucket=x/y", "--codeberg", "p/q"}, make_request([](Request& c) {
         c.git = {git_source("--bitbucket", "x/y"), git_source("--codeberg", "p/q")};
       })},
      {{"--url", "X", "--url", "Y"}, make_request([](Request& c) { c.url = "X"; })},
      {{"-c", "DE"}, make_request([](Request& c) { c.country = "DE"; })},
      {{"--country", "DE"}, make_request([](Request& c) { c.country = "DE"; })},
      {{"--country=DE"}, make_request([](Request& c) { c.country = "DE"; })},
      {{"-cDE"}, make_request([](Request& c) { c.country = "DE"; })},
      {{"--country="}, make_request([](Request& c) { c.country = ""; })},
      {{"--country=", "x"}, make_request([](Request& c) {
         c.country = "";
         c.packages = {"x"};
       })},
      {{"--country", ""}, make_request([](Request& c) { c.country = ""; })},
      {{"-l", "C:\\R\\lib", "pkg"}, make_request([](Request& c) {
         c.library = "C:\\R\\lib";
         c.packages = {"pkg"};
       })},
      {{"--library=", "pkg"}, make_request([](Request& c) {
         c.library = "";
         c.packages = {"pkg"};
       })},
      {{"dplyr,ggplot2"}, make_request([](Request& c) { c.packages = {"dplyr,ggplot2"}; })},
      {{"[a,b]", "[c]"}, make_request([](Request& c) {
         c.packages = {"[a,b]", "[c]"};
       })},
      {{"--country", "[a,b]", "--url=[u,v]"}, make_request([](Request& c) {
         c.country = "[a,b]";
         c.url = "[u,v]";
       })},
      {{"--", "-x", "--update"}, make_request([](Request& c) {
         c.packages = {"-x", "--update"};
       })},
      {{"a", "a"}, make_request([](Request& c) {
         c.packages = {"a", "a"};
       })},
      {{"/path/pkg", "-l", "/lib"}, make_request([](Request& c) {
         c.packages = {"/path/pkg"};
         c.library = "/lib";
       })},
      {{"--country", "--update"}, make_request([](Request& c) { c.country = "--update"; })},
      {{"  spaced  ", "Zürich"}, make_request([](Request& c) {
         c.packages = {"  spaced  ", "Zürich"};
       })},
  };
  for (const auto& [words, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    EXPECT_EQ(parsed(words), expected);
  }
}

// Every option in each of its written forms. A value option that the pre-scan does not know
// would show here: its "--x=" would read as a missing value, and its next word would not be
// taken whatever it looks like.
TEST(ParseCommandLine, EveryOptionInEveryForm) {
  struct ValueOption {
    std::string long_name;
    std::string short_name;  // empty when there is none
    std::string value;       // an accepted value, stored unchanged
    bool empty_accepted;
    bool repeatable;
    std::function<void(Request&, const std::string&)> store;  // what one more occurrence does to Request
  };
  auto git = [](std::string_view option) {
    return [option](Request& c, const std::string& v) { c.git.push_back(git_source(option, v)); };
  };
  const std::vector<ValueOption> value_options = {
      {"--country", "-c", "DE", true, false, [](Request& c, const std::string& v) { c.country = v; }},
      {"--library", "-l", "/lib", true, false, [](Request& c, const std::string& v) { c.library = v; }},
      {"--github", "", "o/r", false, true, git("--github")},
      {"--gitlab", "", "o/r", false, true, git("--gitlab")},
      {"--bitbucket", "", "o/r", false, true, git("--bitbucket")},
      {"--codeberg", "", "o/r", false, true, git("--codeberg")},
      {"--url", "", "https://r.example/", true, true,
       [](Request& c, const std::string& v) {
         if (!c.url) c.url = v;
       }},
      {"--jobs", "-j", "4", false, false, [](Request& c, const std::string& v) { c.jobs = std::stoul(v); }},
      {"--deps", "", ".", true, false, [](Request& c, const std::string& v) { c.deps = v; }},
      {"--report", "", "out.json", false, false, [](Request& c, const std::string& v) { c.report = v; }},
  };
  for (const ValueOption& option : value_options) {
    SCOPED_TRACE(option.long_name);
    const std::string& v = option.value;
    auto with = [&](std::initializer_list<std::string> values) {
      Request request;
      for (const std::string& value : values) option.store(request, value);
      return request;
    };
    EXPECT_EQ(parsed({option.long_name, v}), with({v}));
    EXPECT_EQ(parsed({option.long_name + "=" + v}), with({v}));
    EXPECT_EQ(parsed({"pkg", option.long_name, v, "pkg2"}), make_request([&](Request& c) {
                c = with({v});
                c.packages = {"pkg", "pkg2"};
              }));
    if (!option.short_name.empty()) {
      EXPECT_EQ(parsed({option.short_name, v}), with({v}));
      EXPECT_EQ(parsed({option.short_name + v}), with({v}));
    }
    if (option.empty_accepted) {
      EXPECT_EQ(parsed({option.long_name + "="}), with({""}));
      EXPECT_EQ(parsed({option.long_name, ""}), with({""}));
      // The next word is the value, whatever it looks like.
      EXPECT_EQ(parsed({option.long_name, "--update"}), with({"--update"}));
    } else {
      EXPECT_EQ(refused({option.long_name + "="}).status, 2);
      EXPECT_EQ(refused({option.long_name, ""}).status, 2);
    }
    EXPECT_EQ(refused({option.long_name}).status, 2);
    if (option.repeatable) {
      EXPECT_EQ(parsed({option.long_name, v, option.long_name + "=" + v + "2"}), with({v, v + "2"}));
    } else {
      EXPECT_EQ(refused({option.long_name, v, option.long_name, v}).status, 2);
    }
  }

  struct Switch {
    std::string long_name;
    std::string short_name;  // empty when there is none
    bool Request::*field;
  };
  const std::vector<Switch> switches = {
      {"--update", "", &Request::update},   {"--skip-installed", "-s", &Request::skip_installed},
      {"--print", "", &Request::print},     {"--binary", "", &Request::binary},
      {"--r-repos", "", &Request::r_repos}, {"--bioc", "", &Request::bioc},
      {"--quiet", "", &Request::quiet},
  };
  for (const Switch& option : switches) {
    SCOPED_TRACE(option.long_name);
    const Request on = make_request([&](Request& c) { c.*option.field = true; });
    EXPECT_EQ(parsed({option.long_name}), on);
    EXPECT_EQ(parsed({"a", option.long_name, "b"}), make_request([&](Request& c) {
                c = on;
                c.packages = {"a", "b"};
              }));
    if (!option.short_name.empty()) {
      EXPECT_EQ(parsed({option.short_name}), on);
    }
    EXPECT_EQ(refused({option.long_name, option.long_name}).status, 2);
    EXPECT_TRUE(refused({option.long_name + "=1"})
                    .err.starts_with("error: unexpected value '1' for '" + option.long_name +
                                     "': the switch takes no value\n"));
  }
}

// --suggests is a switch of --deps, and means nothing without it.
TEST(ParseCommandLine, SuggestsGoesWithDeps) {
  const Request with_suggests = make_request([](Request& c) {
    c.deps = "proj dir";
    c.suggests = true;
  });
  EXPECT_EQ(parsed({"--suggests", "--deps", "proj dir"}), with_suggests);
  EXPECT_EQ(parsed({"--deps=proj dir", "--suggests"}), with_suggests);
  EXPECT_EQ(refused({"--deps", ".", "--suggests", "--suggests"}).status, 2);
  EXPECT_TRUE(refused({"--deps=.", "--suggests=yes"})
                  .err.starts_with("error: unexpected value 'yes' for '--suggests': the switch takes no value\n"));
  // Its value is taken whatever it looks like, so this --deps has none of its own.
  EXPECT_EQ(parsed({"--deps", "--suggests"}), make_request([](Request& c) { c.deps = "--suggests"; }));
}

TEST(ParseCommandLine, JobsIsAWholeNumberFrom1To1024) {
  const std::vector<std::pair<std::string, unsigned>> accepted = {
      {"1", 1}, {"2", 2}, {"1024", 1024}, {"007", 7}, {"0001024", 1024},
  };
  for (const auto& [value, jobs] : accepted) {
    EXPECT_EQ(parsed({"--jobs", value}), make_request([&](Request& c) { c.jobs = jobs; })) << value;
  }
  for (std::string value : {"0", "1025", "+2", "-1", "2.0", " 2", "2 ", "", "0x10", "1e2", "4294967297", "10240",
                            "99999999999999999999999", "\u0663", "\uff12", "two"}) {
    SCOPED_TRACE(value);
    ParseExit exit = refused({"--jobs", value});
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.err.starts_with("error: invalid value '" + value +
                                     "' for '--jobs <N>': expected a whole number from 1 to 1024\n"))
        << exit.err;
    if (!value.empty()) {
      EXPECT_TRUE(refused({"-j" + value}).err.starts_with("error: invalid value '" + value + "' for '-j <N>'"));
    }
  }
}

TEST(ParseCommandLine, ShortOptionsWrittenTogether) {
  const std::vector<ParseCase> cases = {
      {{"-sj4"}, make_request([](Request& c) {
         c.skip_installed = true;
         c.jobs = 4;
       })},
      {{"-sj", "4", "pkg"}, make_request([](Request& c) {
         c.skip_installed = true;
         c.jobs = 4;
         c.packages = {"pkg"};
       })},
      {{"-scDE"}, make_request([](Request& c) {
         c.skip_installed = true;
         c.country = "DE";
       })},
      {{"-sl", "-j"}, make_request([](Request& c) {
         c.skip_installed = true;
         c.library = "-j";
       })},
      {{"-cj4"}, make_request([](Request& c) { c.country = "j4"; })},
  };
  for (const auto& [words, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    EXPECT_EQ(parsed(words), expected);
  }
  // A value joined to its short option is checked like any other.
  EXPECT_TRUE(refused({"-sj0"}).err.starts_with("error: invalid value '0' for '-j <N>'"));
  EXPECT_TRUE(refused({"-sj", "1025"}).err.starts_with("error: invalid value '1025' for '-j <N>'"));
  EXPECT_EQ(refused({"-ss"}).status, 2);
}

TEST(ParseCommandLine, RefusesWithUsageAndStatus2) {
  struct Case {
    std::vector<std::string> words;
    std::string message;  // the first line of standard error
  };
  const std::vector<Case> cases = {
      {{"--github", "owner"},
       "error: invalid value 'owner' for '--github <OWNER/REPO>': invalid repository 'owner': expected "
       "OWNER/REPO[/SUBDIR][@REF]"},
      {{"--codeberg= a/b/ "},
       "error: invalid value ' a/b/ ' for '--codeberg <OWNER/REPO>': invalid repository ' a/b/ ': expected "
       "OWNER/REPO[/SUBDIR][@REF]"},
      {{"--gitlab", "bad", "--github", "worse"},
       "error: invalid value 'bad' for '--gitlab <OWNER/REPO>': invalid repository 'bad': expected "
       "OWNER/REPO[/SUBDIR][@REF]"},
      {{"--update=x"}, "error: unexpected value 'x' for '--update': the switch takes no value"},
      {{"--update="}, "error: unexpected value '' for '--update': the switch takes no value"},
      {{"--update=true"}, "error: unexpected value 'true' for '--update': the switch takes no value"},
      {{"--suggests"}, "error: '--suggests' works only with '--deps <DIR>'"},
      {{"pkg", "--bioc", "--suggests", "--github", "o/r"}, "error: '--suggests' works only with '--deps <DIR>'"},
      {{"pkg\xff"}, "error: invalid argument 'pkg\xef\xbf\xbd': not valid UTF-8 text"},
      {{"-l", "\xc3"}, "error: invalid value '\xef\xbf\xbd' for '-l': not valid UTF-8 text"},
      {{"--", "\xed\xa0\x80"}, "error: invalid argument '\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd': not valid UTF-8 text"},
      {{"--binary", "-c", "DE"}, "error: '--binary' cannot be used with '--country': both choose the CRAN repository"},
      {{"--country=DE", "--r-repos"},
       "error: '--r-repos' cannot be used with '--country': both choose the CRAN repository"},
      {{"--r-repos", "--binary", "x"},
       "error: '--r-repos' cannot be used with '--binary': both choose the CRAN repository"},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    ParseExit exit = refused(words);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err, message + "\nUsage: corvel [OPTIONS] [PACKAGES...]\nRun with --help for more information.\n");
  }
}

TEST(ParseCommandLine, RefusesWhatTheParserChecks) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--country"},
      {"-c", "a", "-c", "b"},
      {"-l", "a", "--library=b"},
      {"--update", "--update"},
      {"--github"},
      {"-x"},
      {"--url"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    ParseExit exit = refused(words);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    EXPECT_TRUE(exit.err.ends_with("\nUsage: corvel [OPTIONS] [PACKAGES...]\nRun with --help for more information.\n"))
        << exit.err;
  }
}

TEST(ParseCommandLine, EarlierFaultIsReportedFirst) {
  // The parser reads left to right: a fault before a rejected git value wins, and nothing
  // after the rejected value is looked at.
  EXPECT_NE(refused({"--bogus", "--github", "x"}).err.find("--bogus"), std::string::npos);
  ParseExit later = refused({"--github", "x", "--bogus"});
  EXPECT_NE(later.err.find("invalid repository 'x'"), std::string::npos);
  EXPECT_EQ(later.err.find("--bogus"), std::string::npos);
}

TEST(ParseCommandLine, VersionAndHelp) {
  // The black-box tests hold the version to the project's.
  const std::string version_line = "corvel " + std::string(PROGRAM_VERSION) + "\n";
  EXPECT_EQ(refused({"-V"}), (ParseExit{0, version_line, ""}));
  EXPECT_EQ(refused({"--version"}), (ParseExit{0, version_line, ""}));

  ParseExit help = refused({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(refused({"-h"}), help);
  const std::string& text = help.out;
  EXPECT_TRUE(
      text.starts_with("A lightweight CLI wrapper around Rscript for installing R packages from CRAN or elsewhere\n"
                       "Usage: corvel [OPTIONS] [PACKAGES...]\n"));
  // Arguments in definition order, then the standard switches.
  std::size_t at = 0;
  for (std::string_view piece : {"PACKAGES",
                                 "-c,--country COUNTRY",
                                 "-l,--library LIBRARY",
                                 "--github OWNER/REPO",
                                 "--gitlab OWNER/REPO",
                                 "--bitbucket OWNER/REPO",
                                 "--codeberg OWNER/REPO",
                                 "--url URL",
                                 "Additional custom repository URL (takes precedence over country selection)",
                                 "--binary",
                                 "--r-repos",
                                 "--bioc",
                                 "--deps DIR",
                                 "--suggests",
                                 "--update",
                                 "Update all installed packages before installing",
                                 "-j,--jobs N",
                                 "-s,--skip-installed",
                                 "--print",
                                 "-h,--help",
                                 "-V,--version"}) {
    std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " in\n" << text;
    at = found + piece.size();
  }
  // Every argument has a one-line help text beside its names, and every option is listed.
  std::istringstream lines(text);
  std::string listed;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  ")) continue;
    listed += line + "\n";
    EXPECT_NE(line.find_first_not_of(' ', line.find("  ", 2)), std::string::npos) << line;
  }
  for (const OptionDoc& option : option_docs()) {
    EXPECT_NE(listed.find(std::string(option.long_name) + (option.value_name.empty() ? "" : " ")), std::string::npos)
        << option.long_name;
    EXPECT_NE(listed.find(option.help), std::string::npos) << option.help;
  }
}

TEST(ParseGitSource, AcceptsGitValuesAndTakesThemApart) {
  struct Parts {
    std::string owner_repo, subdir, ref;
  };
  struct Case {
    std::string value;
    std::string trimmed;  // the value without the white space around it: what the parts join to
    Parts parts;
  };
  const std::vector<Case> cases = {
      {"owner/repo", "owner/repo", {"owner/repo", "", ""}},
      {"  Owner/Repo\n", "Owner/Repo", {"Owner/Repo", "", ""}},
      {"owner/repo.git", "owner/repo.git", {"owner/repo.git", "", ""}},
      {"\u3000a/b\u00a0", "a/b", {"a/b", "", ""}},
      {"o.w-n_er/r", "o.w-n_er/r", {"o.w-n_er/r", "", ""}},
      {".../-", ".../-", {".../-", "", ""}},
      {"A9/.x", "A9/.x", {"A9/.x", "", ""}},
      {"a../..b", "a../..b", {"a../..b", "", ""}},
      {"o/r/pkg", "o/r/pkg", {"o/r", "pkg", ""}},
      {"o/r/a/b.c/_d", "o/r/a/b.c/_d", {"o/r", "a/b.c/_d", ""}},
      {"o/r@v1.2.3", "o/r@v1.2.3", {"o/r", "", "v1.2.3"}},
      {" o/r/sub@feature/x-y_z ", "o/r/sub@feature/x-y_z", {"o/r", "sub", "feature/x-y_z"}},
      {"o/r@0123456789abcdef0123456789abcdef01234567",
       "o/r@0123456789abcdef0123456789abcdef01234567",
       {"o/r", "", "0123456789abcdef0123456789abcdef01234567"}},
      {"o/r@a-", "o/r@a-", {"o/r", "", "a-"}},
      {"o/r@a/-b", "o/r@a/-b", {"o/r", "", "a/-b"}},
      {"o/r@a./b", "o/r@a./b", {"o/r", "", "a./b"}},
      {"o/r@x.locked", "o/r@x.locked", {"o/r", "", "x.locked"}},
      {"git/r@git", "git/r@git", {"git/r", "", "git"}},
  };
  for (const auto& [value, trimmed, parts] : cases) {
    SCOPED_TRACE(value);
    for (const GitHost& host : GIT_HOSTS) {
      EXPECT_EQ(parse_git_source(host, value), (GitSource{&host, parts.owner_repo, parts.subdir, parts.ref}));
    }
    EXPECT_EQ(parts.owner_repo + (parts.subdir.empty() ? "" : "/" + parts.subdir) +
                  (parts.ref.empty() ? "" : "@" + parts.ref),
              trimmed);
  }
}

TEST(ParseGitSource, RejectsWithValueAsTyped) {
  for (std::string value : {// the shape
                            "owner", "owner/", "/repo", "owner//repo", "", "   ", " x ", "\u2003", "git@host/repo",
                            "https://github.com/a/b", "a://b", "a:b/c", "o/r/", "o/r//s", "o/r/s/",
                            // names
                            "./repo", "../repo", "owner/.", "owner/..", "o/r/.", "o/r/../x", "a b/c", "a/b c",
                            "\u00e9/x", "a/b\u00a0c", "a\\b/c", "o/r/s p", "o/r/\u00e9",
                            // refs, by git's rules
                            "o/r@", "o/@x", "@x", "o/r@-x", "o/r@/x", "o/r@x/", "o/r@x.", "o/r@a..b", "o/r@a//b",
                            "o/r@.x", "o/r@a/.b", "o/r@x.lock", "o/r@a.lock/b", "o/r@{1}", "o/r@x@{1}", "o/r@x@y",
                            "o/r@a b", "o/r@a~1", "o/r@a^", "o/r@a:b", "o/r@a\\b", "o/r@\u00e9",
                            // shell syntax: remotes runs git through the shell with these unquoted
                            "a/b;touch${IFS}PWNED;#", "a/$(touch PWNED)", "a/`touch PWNED`", "a/b|touch PWNED",
                            "a/b>PWNED", "a/b&touch PWNED", "a/b'", "a/b\"", "a/b*", "a/b?", "a/[b]", "a/~b", "a/b\tc",
                            "a/b\nc", "a/b#", "a/b!", "a/b,c", "a/b=c", "a/b+c", "a/b%20", "o/r/$(x)",
                            "o/r@$(touch PWNED)", "o/r@`x`", "o/r@x;y", "o/r@x|y", "o/r@x>y", "o/r@x&y", "o/r@*"}) {
    EXPECT_EQ(parse_git_source(GIT_HOSTS[0], value),
              std::unexpected("invalid repository '" + value + "': expected OWNER/REPO[/SUBDIR][@REF]"))
        << value;
  }
}

}  // namespace
}  // namespace corvel
