#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/owner_repo.hpp"
#include "cli/package_word.hpp"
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
      {{"aa", "bb", "--update", "cc"}, make_request([](Request& c) {
         c.packages = {"aa", "bb", "cc"};
         c.update = true;
       })},
      {{"--github", "a/b", "--gitlab", "e/f", "--github", "c/d"}, make_request([](Request& c) {
         c.git = {git_source("--github", "a/b"), git_source("--github", "c/d"), git_source("--gitlab", "e/f")};
       })},
      {{"--github", "  Owner/Repo.git\t"},
       make_request([](Request& c) { c.git = {git_source("--github", "Owner/Repo.git")}; })},
      {{"--gitlab", " g/r/sub/dir@v1.0 ", "--github=o/r@main"}, make_request([](Request& c) {
         c.git = {git_source("--github", "o/r", "", "main"), git_source("--gitlab", "g/r", "sub/dir", "v1.0")};
       })},
      {{"--bitbucket=x/y", "--codeberg", "p/q"}, make_request([](Request& c) {
         c.git = {git_source("--bitbucket", "x/y"), git_source("--codeberg", "p/q")};
       })},
      {{"--url", "https://x.example/", "--url", "file:///y", "--url=https://x.example/"}, make_request([](Request& c) {
         c.urls = {"https://x.example/", "file:///y", "https://x.example/"};
       })},
      {{"-c", "DE"}, make_request([](Request& c) { c.country = "DE"; })},
      {{"--country", "DE"}, make_request([](Request& c) { c.country = "DE"; })},
      {{"--country=DE"}, make_request([](Request& c) { c.country = "DE"; })},
      {{"-cDE"}, make_request([](Request& c) { c.country = "DE"; })},
      {{"--country="}, make_request([](Request& c) { c.country = ""; })},
      {{"--country=", "xx"}, make_request([](Request& c) {
         c.country = "";
         c.packages = {"xx"};
       })},
      {{"--country", ""}, make_request([](Request& c) { c.country = ""; })},
      {{"-l", "C:\\R\\lib", "pkg"}, make_request([](Request& c) {
         c.library = "C:\\R\\lib";
         c.packages = {"pkg"};
       })},
      {{"--country", "[a,b]", "--library=[u,v]"}, make_request([](Request& c) {
         c.country = "[a,b]";
         c.library = "[u,v]";
       })},
      {{"--", "pkg", "a.b2"}, make_request([](Request& c) {
         c.packages = {"pkg", "a.b2"};
       })},
      {{"aa", "aa"}, make_request([](Request& c) {
         c.packages = {"aa", "aa"};
       })},
      {{"pkg", "-l", "/lib"}, make_request([](Request& c) {
         c.packages = {"pkg"};
         c.library = "/lib";
       })},
      {{"--country", "--update"}, make_request([](Request& c) { c.country = "--update"; })},
      // The system-requirements switches go with any repository and with each other, and take
      // no package word as a value.
      {{"--sysreqs", "--sysreqs-install", "--binary", "xml2"}, make_request([](Request& c) {
         c.sysreqs = true;
         c.sysreqs_install = true;
         c.binary = true;
         c.packages = {"xml2"};
       })},
      {{"--sysreqs-install", "--print", "--", "curl"}, make_request([](Request& c) {
         c.sysreqs_install = true;
         c.print = true;
         c.packages = {"curl"};
       })},
  };
  for (const auto& [words, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    EXPECT_EQ(parsed(words), expected);
  }
}

// Every option of the table in each of its written forms. A value option that the pre-scan does
// not know would show here: its "--x=" would read as a missing value, and its next word would
// not be taken whatever it looks like. Which options there are, their short names, whether they
// repeat and which option they need come from the table; only a value and its effect are here.
TEST(ParseCommandLine, EveryOptionInEveryForm) {
  struct Sample {
    std::string value;  // an accepted value, stored unchanged; empty for a switch
    bool empty_accepted;
    std::function<void(Request&, const std::string&)> store;  // what one more occurrence does to Request
  };
  auto git = [](std::string_view option) {
    return [option](Request& c, const std::string& v) { c.git.push_back(git_source(option, v)); };
  };
  auto flag = [](bool Request::*field) { return [field](Request& c, const std::string&) { c.*field = true; }; };
  const std::string lockfile = (std::filesystem::temp_directory_path() / "corvel-options-renv.lock").string();
  std::ofstream(lockfile) << R"({"Packages": {}})";
  const std::map<std::string_view, Sample> samples = {
      {"--country", {"DE", true, [](Request& c, const std::string& v) { c.country = v; }}},
      {"--library", {"/lib", false, [](Request& c, const std::string& v) { c.library = v; }}},
      {"--github", {"o/r", false, git("--github")}},
      {"--gitlab", {"o/r", false, git("--gitlab")}},
      {"--bitbucket", {"o/r", false, git("--bitbucket")}},
      {"--codeberg", {"o/r", false, git("--codeberg")}},
      {"--git",
       {"file:///srv/r.git", false, [](Request& c, const std::string& v) { c.git.push_back(*parse_git_url(v)); }}},
      {"--url", {"https://r.example/", false, [](Request& c, const std::string& v) { c.urls.push_back(v); }}},
      {"--cran", {"https://cran.example/", false, [](Request& c, const std::string& v) { c.cran = v; }}},
      {"--binary", {"", false, flag(&Request::binary)}},
      {"--sysreqs", {"", false, flag(&Request::sysreqs)}},
      {"--sysreqs-install", {"", false, flag(&Request::sysreqs_install)}},
      {"--r-repos", {"", false, flag(&Request::r_repos)}},
      {"--bioc", {"", false, flag(&Request::bioc)}},
      {"--deps", {".", false, [](Request& c, const std::string& v) { c.deps = v; }}},
      {"--suggests", {"", false, flag(&Request::suggests)}},
      {"--needs", {"website", false, [](Request& c, const std::string& v) { c.needs.push_back(v); }}},
      {"--lockfile", {lockfile, false, [](Request& c, const std::string& v) { c.lockfile = v; }}},
      {"--update", {"", false, flag(&Request::update)}},
      {"--jobs", {"4", false, [](Request& c, const std::string& v) { c.jobs = std::stoul(v); }}},
      {"--skip-installed", {"", false, flag(&Request::skip_installed)}},
      {"--print", {"", false, flag(&Request::print)}},
      {"--report", {"out.json", false, [](Request& c, const std::string& v) { c.report = v; }}},
      {"--quiet", {"", false, flag(&Request::quiet)}},
      {"--no-cache", {"", false, flag(&Request::no_cache)}},
  };
  std::size_t tested = 0;
  for (const OptionDoc& option : option_docs()) {
    if (option.long_name == "--help" || option.long_name == "--version") continue;  // VersionAndHelp
    SCOPED_TRACE(option.long_name);
    const auto sample = samples.find(option.long_name);
    if (sample == samples.end()) {
      ADD_FAILURE() << "no sample value for " << option.long_name;
      continue;
    }
    ++tested;
    const std::string long_name(option.long_name);
    const std::string short_name(option.short_name);
    const std::string& v = sample->second.value;
    // An option that works only with another is given with it.
    std::vector<std::string> partner;
    Request base;
    if (!option.only_with.empty()) {
      const Sample& other = samples.at(option.only_with);
      partner = {std::string(option.only_with), other.value};
      other.store(base, other.value);
    }
    auto words = [&](std::vector<std::string> given) {
      given.insert(given.begin(), partner.begin(), partner.end());
      return given;
    };
    auto with = [&](std::initializer_list<std::string> values) {
      Request request = base;
      for (const std::string& value : values) sample->second.store(request, value);
      return request;
    };
    auto with_packages = [&](Request request) {
      request.packages = {"pkg", "pkg2"};
      return request;
    };
    const std::string usage = "\nUsage: corvel [OPTIONS] [PACKAGES...]\nRun with --help for more information.\n";

    if (option.value_name.empty()) {
      EXPECT_EQ(parsed(words({long_name})), with({""}));
      EXPECT_EQ(parsed(words({"pkg", long_name, "pkg2"})), with_packages(with({""})));
      if (!short_name.empty()) {
        EXPECT_EQ(parsed(words({short_name})), with({""}));
      }
      EXPECT_EQ(refused(words({long_name, long_name})).err,
                "error: '" + long_name + "' may be given only once" + usage);
      EXPECT_EQ(refused(words({long_name + "=1"})).err,
                "error: unexpected value '1' for '" + long_name + "': the switch takes no value" + usage);
      continue;
    }
    EXPECT_EQ(parsed(words({long_name, v})), with({v}));
    EXPECT_EQ(parsed(words({long_name + "=" + v})), with({v}));
    EXPECT_EQ(parsed(words({"pkg", long_name, v, "pkg2"})), with_packages(with({v})));
    if (!short_name.empty()) {
      EXPECT_EQ(parsed(words({short_name, v})), with({v}));
      EXPECT_EQ(parsed(words({short_name + v})), with({v}));
    }
    if (sample->second.empty_accepted) {
      EXPECT_EQ(parsed(words({long_name + "="})), with({""}));
      EXPECT_EQ(parsed(words({long_name, ""})), with({""}));
      // The next word is the value, whatever it looks like.
      EXPECT_EQ(parsed(words({long_name, "--update"})), with({"--update"}));
    } else {
      EXPECT_EQ(refused(words({long_name + "="})).status, 2);
      EXPECT_EQ(refused(words({long_name, ""})).status, 2);
    }
    EXPECT_EQ(refused(words({long_name})).err,
              "error: '" + long_name + " <" + std::string(option.value_name) + ">' needs a value" + usage);
    if (option.repeatable) {
      EXPECT_EQ(parsed(words({long_name, v, long_name + "=" + v + "2"})), with({v, v + "2"}));
    } else {
      EXPECT_EQ(refused(words({long_name, v, long_name, v})).err,
                "error: '" + long_name + "' may be given only once" + usage);
    }
  }
  EXPECT_EQ(tested, samples.size()) << "a sample for an option the table does not have";
  std::filesystem::remove(lockfile);
}

// --suggests is a switch of --deps, and means nothing without it.
TEST(ParseCommandLine, SuggestsGoesWithDeps) {
  const Request with_suggests = make_request([](Request& c) {
    c.deps = ".";
    c.suggests = true;
  });
  EXPECT_EQ(parsed({"--suggests", "--deps", "."}), with_suggests);
  EXPECT_EQ(parsed({"--deps=.", "--suggests"}), with_suggests);
  EXPECT_EQ(refused({"--deps", ".", "--suggests", "--suggests"}).status, 2);
  EXPECT_TRUE(refused({"--deps=.", "--suggests=yes"})
                  .err.starts_with("error: unexpected value 'yes' for '--suggests': the switch takes no value\n"));
  // Its value is taken whatever it looks like, so this --deps has none of its own.
  EXPECT_TRUE(refused({"--deps", "--suggests"})
                  .err.starts_with("error: invalid value '--suggests' for '--deps <DIR>': no such folder\n"));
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
      // What CLI11 finds, in the same words as the rest.
      {{"--bogus"}, "error: unknown option '--bogus'"},
      {{"-x"}, "error: unknown option '-x'"},
      {{"pkg", "-sx"}, "error: unknown option '-x'"},
      {{"--country"}, "error: '--country <COUNTRY>' needs a value"},
      {{"--github"}, "error: '--github <OWNER/REPO>' needs a value"},
      {{"-sj"}, "error: '-j <N>' needs a value"},
      {{"-c", "a", "-c", "b"}, "error: '--country' may be given only once"},
      {{"-l", "a", "--library=b"}, "error: '--library' may be given only once"},
      {{"--quiet", "--quiet"}, "error: '--quiet' may be given only once"},
      {{"--version=1"}, "error: unexpected value '1' for '--version': the switch takes no value"},
  };
  for (const auto& [words, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    ParseExit exit = refused(words);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.out, "");
    EXPECT_EQ(exit.err, message + "\nUsage: corvel [OPTIONS] [PACKAGES...]\nRun with --help for more information.\n");
  }
}

// --cran, else the variable, names the CRAN repository or leaves it out; leaving it out needs
// another repository.
TEST(ParseCommandLine, CranRepositoryFromOptionOrVariable) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string_view> variable;
    std::optional<std::string> cran;  // what Request::cran holds
  };
  const std::vector<Case> cases = {
      {{"pkg"}, std::nullopt, std::nullopt},
      {{"pkg"}, "", std::nullopt},
      {{"pkg"}, "https://mirror.example/", "https://mirror.example/"},
      {{"--cran", "file:///srv/cran", "pkg"}, "https://mirror.example/", "file:///srv/cran"},
      {{"--cran=none", "--url", "https://own.example/", "pkg"}, "https://mirror.example/", ""},
      {{"--cran", "none", "--bioc", "pkg"}, std::nullopt, ""},
      {{"--cran", "none", "--r-repos", "pkg"}, std::nullopt, ""},
      {{"--r-repos", "pkg"}, "none", ""},
      // --country and --binary name a repository that the variable does not stand against.
      {{"--country", "DE", "pkg"}, "none", ""},
      {{"--binary", "pkg"}, "https://mirror.example/", "https://mirror.example/"},
      // An empty command line installs nothing, and needs no repository.
      {{}, "none", ""},
  };
  for (const auto& [words, variable, cran] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words) + " with " + std::string(variable.value_or("(unset)")));
    auto outcome = parse_words(with_program(words), variable);
    ASSERT_TRUE(std::holds_alternative<Request>(outcome)) << std::get<ParseExit>(outcome).err;
    EXPECT_EQ(std::get<Request>(outcome).cran, cran);
  }

  const std::string tail = "\nUsage: corvel [OPTIONS] [PACKAGES...]\nRun with --help for more information.\n";
  const std::vector<std::pair<Case, std::string>> refusals = {
      {{{"--cran", "none", "pkg"}, std::nullopt, {}},
       "error: --cran none leaves no repository to install from: name one with --url, --bioc or --r-repos"},
      {{{"--cran", "none"}, std::nullopt, {}},
       "error: --cran none leaves no repository to install from: name one with --url, --bioc or --r-repos"},
      {{{"pkg"}, "none", {}},
       "error: CORVEL_CRAN=none leaves no repository to install from: name one with --url, --bioc or --r-repos"},
      {{{"pkg"}, "cran.example.org", {}},
       "error: invalid value 'cran.example.org' in CORVEL_CRAN: expected an http, https or file URL, such as "
       "https://cran.example.org/ or file:///srv/cran"},
      {{{"pkg"}, "\xff", {}}, "error: invalid value '\xef\xbf\xbd' in CORVEL_CRAN: not valid UTF-8 text"},
      {{{"--cran", "None", "pkg"}, std::nullopt, {}},
       "error: invalid value 'None' for '--cran <URL>': expected an http, https or file URL, such as "
       "https://cran.example.org/ or file:///srv/cran"},
      {{{"--cran", "https://h/cran/src/contrib", "pkg"}, std::nullopt, {}},
       "error: invalid value 'https://h/cran/src/contrib' for '--cran <URL>': that is the repository's src/contrib "
       "folder; name the repository itself: https://h/cran/"},
      {{{"--cran", "none", "-c", "DE"}, std::nullopt, {}},
       "error: '--cran' cannot be used with '--country': both choose the CRAN repository"},
      {{{"--binary", "--cran", "https://a/", "pkg"}, std::nullopt, {}},
       "error: '--binary' cannot be used with '--cran': both choose the CRAN repository"},
  };
  for (const auto& [input, message] : refusals) {
    SCOPED_TRACE(::testing::PrintToString(input.words));
    auto outcome = parse_words(with_program(input.words), input.variable);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
    EXPECT_EQ(std::get<ParseExit>(outcome), (ParseExit{2, "", message + tail}));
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
  // The package words, then every option in the table's order with its help beside it.
  std::size_t at = text.find("\n  PACKAGES");
  ASSERT_NE(at, std::string::npos) << text;
  for (const OptionDoc& option : option_docs()) {
    std::string names = option.short_name.empty() ? "" : std::string(option.short_name) + ",";
    names += std::string(option.long_name) + (option.value_name.empty() ? "" : " " + std::string(option.value_name));
    for (const std::string& piece : {names, std::string(option.help)}) {
      const std::size_t found = text.find(piece, at);
      ASSERT_NE(found, std::string::npos) << piece << " in\n" << text;
      at = found + piece.size();
    }
  }
  // Every argument has a one-line help text beside its names.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line) && line != "Examples:";) {
    if (!line.starts_with("  ")) continue;
    EXPECT_NE(line.find_first_not_of(' ', line.find("  ", 2)), std::string::npos) << line;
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
      EXPECT_EQ(parse_git_source(host, value), (GitSource{&host, parts.owner_repo, parts.subdir, parts.ref, {}, {}}));
    }
    EXPECT_EQ(parts.owner_repo + (parts.subdir.empty() ? "" : "/" + parts.subdir) +
                  (parts.ref.empty() ? "" : "@" + parts.ref),
              trimmed);
  }
}

TEST(ParseGitSource, RejectsWithValueAsTyped) {
  for (std::string value : {// the shape
                            "owner", "owner/", "/repo", "owner//repo", "", "   ", " x ", "\u2003", "git@host/repo",
                            "a://b", "a:b/c", "o/r/", "o/r//s", "o/r/s/",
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

// A folder with the local packages that package words may name, removed afterwards.
class PackageWords : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("corvel-words-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(root_ / "pkg");
    std::filesystem::create_directories(root_ / "empty");
    for (const char* file : {"alpha_0.9.0.tar.gz", "beta_1.0.tgz", "gamma_1.0.zip", "notes.txt", "pkg/DESCRIPTION"})
      std::ofstream(root_ / file) << "x";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // `name` inside the folder, as a user would write it.
  [[nodiscard]] std::string at(std::string_view name) const { return (root_ / name).generic_string(); }

 private:
  std::filesystem::path root_;
};

TEST_F(PackageWords, EachWordGoesToItsFieldOrIsRefusedWithTheFix) {
  struct Case {
    std::vector<std::string> words;
    std::function<void(Request&)> fields;  // what the words fill, when accepted
    std::string refusal = {};              // the first line of the refusal, when refused
  };
  const std::string tarball = at("alpha_0.9.0.tar.gz");
  const std::vector<Case> cases = {
      {{"ab", "data.table", "R6", "x1.2"},
       [](Request& c) {
         c.packages = {"ab", "data.table", "R6", "x1.2"};
       }},
      {{"alpha@1.0.0", "b.c@0.9-1", "alpha@1.0"},
       [](Request& c) {
         c.pins = {{"alpha", "1.0.0"}, {"b.c", "0.9-1"}, {"alpha", "1.0"}};
       }},
      {{at("alpha_0.9.0.tar.gz"), at("beta_1.0.tgz"), at("gamma_1.0.zip"), at("pkg"), at("pkg") + "/"},
       [&](Request& c) {
         c.local_packages = {at("alpha_0.9.0.tar.gz"), at("beta_1.0.tgz"), at("gamma_1.0.zip"), at("pkg"),
                             at("pkg") + "/"};
       }},
      // Each kind keeps its own order; after -- the same rules hold.
      {{"zz", tarball, "yy@1.2", "--", "aa", "xx@3.4"},
       [&](Request& c) {
         c.packages = {"zz", "aa"};
         c.pins = {{"yy", "1.2"}, {"xx", "3.4"}};
         c.local_packages = {tarball};
       }},
      {{"alpha==1.0.0"}, {}, "invalid package 'alpha==1.0.0': to ask for a version, write alpha@1.0.0"},
      {{"alpha>=1.0"}, {}, "invalid package 'alpha>=1.0': to ask for a version, write alpha@1.0"},
      {{"alpha (>= 1.0)"}, {}, "invalid package 'alpha (>= 1.0)': to ask for a version, write alpha@1.0"},
      {{"alpha,beta"}, {}, "invalid package 'alpha,beta': separate names with spaces: alpha beta"},
      {{"alpha beta"}, {}, "invalid package 'alpha beta': separate names with spaces: alpha beta"},
      {{"ok", "alpha, beta"}, {}, "invalid package 'alpha, beta': separate names with spaces: alpha beta"},
      {{"alpha@latest"},
       {},
       "invalid version in 'alpha@latest': a version is numbers separated by '.' or '-', such as alpha@1.0.0"},
      {{"alpha@1"},
       {},
       "invalid version in 'alpha@1': a version is numbers separated by '.' or '-', such as alpha@1.0.0"},
      {{"alpha@1..2"},
       {},
       "invalid version in 'alpha@1..2': a version is numbers separated by '.' or '-', such as alpha@1.0.0"},
      {{at("missing_1.0.tar.gz")}, {}, "no such file or folder: '" + at("missing_1.0.tar.gz") + "'"},
      {{"missing.zip"}, {}, "no such file or folder: 'missing.zip'"},
      // A quoted "~" stays a folder's name, in corvel's look and in R's.
      {{"~/corvel-missing.tar.gz"},
       {},
       "no such file or folder: '~/corvel-missing.tar.gz' ('~' is a folder's name here, as the file system reads it: "
       "leave it unquoted for the shell to expand, or write the whole path)"},
      {{"owner/repo"}, {}, "no such file or folder: 'owner/repo' (for a GitHub repository, write --github owner/repo)"},
      {{at("empty")}, {}, "no DESCRIPTION file in folder '" + at("empty") + "': a package folder holds one"},
      {{at("notes.txt")},
       {},
       "'" + at("notes.txt") +
           "' is not a package file: a local package is a .tar.gz, .tgz or .zip file or a folder holding a "
           "DESCRIPTION"},
  };
  const std::string name_rule =
      "': a package name is ASCII letters, digits and '.', starting with a letter, not ending with '.', at least two "
      "characters";
  for (const std::string word : {"a", "1ab", "ab.", ".ab", "a_b", "Zürich", "", "-x", "--", "[a,b]", " ab "}) {
    std::vector<std::string> words = {"--", word};
    if (word == "--") words = {"--", "--", "--"};
    EXPECT_EQ(refused(words).err.substr(0, refused(words).err.find('\n')),
              "error: invalid package '" + (word == "--" ? std::string("--") : word) + name_rule)
        << word;
  }
  for (const auto& [words, fields, refusal] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    if (refusal.empty()) {
      EXPECT_EQ(parsed(words), make_request(fields));
    } else {
      const ParseExit exit = refused(words);
      EXPECT_EQ(exit.status, 2);
      EXPECT_EQ(exit.err.substr(0, exit.err.find('\n')), "error: " + refusal);
    }
  }
}

// A word is a path by its shape; a bare word only when it is no package name but a folder.
TEST(ClassifyPackageWord, BareFolderNamesArePathsOnlyWhenNoPackageName) {
  const auto look = [](std::string_view path) {
    if (path == "alpha" || path == "my_pkg" || path == "." || path == "other_dir") return platform::FileKind::folder;
    if (path == "my_pkg/DESCRIPTION" || path == "./DESCRIPTION" || path == "alpha/DESCRIPTION")
      return platform::FileKind::file;
    return platform::FileKind::missing;
  };
  EXPECT_EQ(classify_package_word("alpha", look), (PackageWord{PackageWord::Kind::name, "alpha", ""}));
  EXPECT_EQ(classify_package_word("my_pkg", look), (PackageWord{PackageWord::Kind::local, "my_pkg", ""}));
  EXPECT_EQ(classify_package_word(".", look), (PackageWord{PackageWord::Kind::local, ".", ""}));
  EXPECT_EQ(classify_package_word("other_dir", look),
            std::unexpected(std::string("no DESCRIPTION file in folder 'other_dir': a package folder holds one")));
  EXPECT_EQ(classify_package_word("pkg\\sub.tar.gz", look),
            std::unexpected(std::string("no such file or folder: 'pkg\\sub.tar.gz'")));
}

TEST(ParseCommandLine, LibraryAndDepsValues) {
  for (std::string value : {"", " ", "\t\n"}) {
    EXPECT_TRUE(refused({"-l", value, "pkg"})
                    .err.starts_with("error: invalid value '" + value +
                                     "' for '-l <LIBRARY>': the library is an empty path; name a folder, such as "
                                     "~/rlib\n"));
  }
  EXPECT_EQ(refused({"--library="}).status, 2);
  // A project's DESCRIPTION stands for its folder.
  const std::filesystem::path project = std::filesystem::temp_directory_path() / "corvel-deps-project";
  std::filesystem::create_directories(project);
  std::ofstream(project / "DESCRIPTION") << "Package: p\n";
  std::ofstream(project / "README") << "x";
  const std::string folder = project.generic_string();
  EXPECT_EQ(parsed({"--deps", folder + "/DESCRIPTION"}).deps, folder);
  EXPECT_EQ(parsed({"--deps", folder}).deps, folder);
  EXPECT_EQ(
      refused({"--deps", folder + "/README"}).err.substr(0, refused({"--deps", folder + "/README"}).err.find('\n')),
      "error: invalid value '" + folder +
          "/README' for '--deps <DIR>': a file, not a folder: name the project's folder or its DESCRIPTION file");
  EXPECT_EQ(
      refused({"--deps", folder + "/nothing"}).err.substr(0, refused({"--deps", folder + "/nothing"}).err.find('\n')),
      "error: invalid value '" + folder + "/nothing' for '--deps <DIR>': no such folder");
  const std::string tilde = refused({"--lockfile", "~/corvel-missing.lock"}).err;
  EXPECT_EQ(tilde.substr(0, tilde.find('\n')),
            "error: invalid value '~/corvel-missing.lock' for '--lockfile <FILE>': no such file ('~' is a folder's "
            "name here, as the file system reads it: leave it unquoted for the shell to expand, or write the whole "
            "path)");
  std::filesystem::remove_all(project);
}

TEST(ParseCommandLine, MisspeltOptionGetsTheClosest) {
  const std::string usage = "Usage: corvel [OPTIONS] [PACKAGES...]\nRun with --help for more information.\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> suggested = {
      {{"--libary", "x"}, "--library"},
      {{"pkg", "--libary=x"}, "--library"},
      {{"--skip-instaled"}, "--skip-installed"},
      {{"--updte"}, "--update"},
      {{"--dep", "."}, "--deps"},
      {{"--gitlb", "o/r"}, "--gitlab"},
      {{"--country", "--libary", "--prnt"}, "--print"},  // --country took the first as its value
  };
  for (const auto& [words, closest] : suggested) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const ParseExit exit = refused(words);
    EXPECT_EQ(exit.status, 2);
    EXPECT_NE(exit.err.find("\nhint: did you mean " + closest + "?\n" + usage), std::string::npos) << exit.err;
    EXPECT_TRUE(exit.err.starts_with("error: unknown option '--")) << exit.err;
  }
  for (std::vector<std::string> words : {std::vector<std::string>{"--bogus"}, {"--zzz", "x"}, {"--", "--libary"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const ParseExit exit = refused(words);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.err.find("hint:"), std::string::npos) << exit.err;
  }
}

TEST(ParseGitSource, WebAddressesAreRefusedWithTheShortForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://github.com/o/r", "write it as owner/repo: o/r"},
      {"https://www.github.com/o/r/", "write it as owner/repo: o/r"},
      {"github.com/o/r", "write it as owner/repo: o/r"},
      {"git@github.com:o/r.git", "write it as owner/repo: o/r.git"},
      {"https://github.com/o/r/sub", "write it as owner/repo: o/r/sub"},
      {"https://gitlab.com/g/p", "write it as owner/repo, with its host's option: --gitlab g/p"},
      {"codeberg.org/c/d", "write it as owner/repo, with its host's option: --codeberg c/d"},
      {"https://git.example.com/team/r.git", "for a git URL, write --git https://git.example.com/team/r.git"},
      {"https://github.com/o", "expected OWNER/REPO[/SUBDIR][@REF]"},
      {"http://git.example.com/$(x)", "expected OWNER/REPO[/SUBDIR][@REF]"},
  };
  for (const auto& [value, fix] : cases) {
    EXPECT_EQ(parse_git_source(GIT_HOSTS[0], value), std::unexpected("invalid repository '" + value + "': " + fix));
  }
}

TEST(ParseGitUrl, TakesAnyGitUrlApart) {
  struct Case {
    std::string value;
    std::string url, subdir, ref;
    std::string credentials;
  };
  const std::vector<Case> cases = {
      {"https://git.example.com/team/r", "https://git.example.com/team/r", "", "", ""},
      {" https://git.example.com:8443/a/b/c.git ", "https://git.example.com:8443/a/b/c.git", "", "", ""},
      // The user information of an https URL goes into the credentials, escapes and all.
      {"https://user@git.example.com/r.git@v1.2", "https://git.example.com/r.git", "", "v1.2", "user"},
      {"https://u:t0k%40n$&()*+,;=!~@h.example:8443/o/r.git/sub@main", "https://h.example:8443/o/r.git", "sub", "main",
       "u:t0k%40n$&()*+,;=!~"},
      {"https://oauth2:glpat-x_Y@h.example", "", "", "", ""},
      {"https://h.example/g/r.git/pkg/sub@release/2.x", "https://h.example/g/r.git", "pkg/sub", "release/2.x", ""},
      {"https://h.example/g/r/pkg", "https://h.example/g/r/pkg", "", "", ""},
      {"ssh://git@h.example/g/r.git", "ssh://git@h.example/g/r.git", "", "", ""},
      {"ssh://h.example:2222/srv/r.git/pkg", "ssh://h.example:2222/srv/r.git", "pkg", "", ""},
      {"git@h.example:team/r.git@main", "git@h.example:team/r.git", "", "main", ""},
      {"git@h.example:team/r.git/sub", "git@h.example:team/r.git", "sub", "", ""},
      {"deploy@h.example:/srv/r.git", "deploy@h.example:/srv/r.git", "", "", ""},
      {"file:///srv/git/r.git", "file:///srv/git/r.git", "", "", ""},
      {"file:///srv/git/r.git/pkg@abc123", "file:///srv/git/r.git", "pkg", "abc123", ""},
      {"file:///srv/a.git/b.git/c", "file:///srv/a.git", "b.git/c", "", ""},
      {"https://h.example/g+x/r", "https://h.example/g+x/r", "", "", ""},
  };
  for (const auto& [value, url, subdir, ref, credentials] : cases) {
    SCOPED_TRACE(value);
    if (url.empty()) {
      EXPECT_FALSE(parse_git_url(value).has_value());
      continue;
    }
    GitSource expected;
    expected.url = url;
    expected.subdir = subdir;
    expected.ref = ref;
    expected.credentials = credentials;
    EXPECT_EQ(parse_git_url(value), expected);
  }
}

// remotes hands the URL, subfolder and ref to a shell unquoted; none of these may get there.
TEST(ParseGitUrl, RefusesHostileAndMalformedValues) {
  const std::string characters =
      "it may hold only ASCII letters, digits and . _ - / : @ +, as remotes hands it to a shell";
  const std::string shape =
      "expected https://HOST/PATH, ssh://[USER@]HOST/PATH, USER@HOST:PATH or file:///PATH, then [@REF]";
  const std::string dash = "no part of it may start with '-', which git would read as an option";
  const std::string credentials =
      "the user information before '@' may hold only ASCII letters, digits, %-escapes and - . _ ~ : ! $ & ( ) * + , ; "
      "=";
  const std::string password =
      "git would hand a password in an ssh URL to ssh on its command line, where other users can read it; use an ssh "
      "key, or an https URL";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h.example/r;touch${IFS}PWNED", characters},
      {"https://h.example/$(touch PWNED)", characters},
      {"https://h.example/`id`", characters},
      {"https://h.example/r|x", characters},
      {"https://h.example/r&x", characters},
      {"https://h.example/r>x", characters},
      {"https://h.example/r x", characters},
      {"https://h.example/r\tx", characters},
      {"https://h.example/r\nx", characters},
      {"https://h.example/r'x", characters},
      {"https://h.example/r\"x", characters},
      {"https://h.example/r*", characters},
      {"https://h.example/r?x=1", characters},
      {"https://h.example/~u/r", characters},
      {"https://h.example/r%20x", characters},
      {"https://h.example/r\\x", characters},
      {"https://h.example/r#x", characters},
      {"https://h.example/\u00e9", characters},
      {"ssh://-oProxyCommand:x/r", dash},
      {"ssh://h.example/-r", dash},
      {"git@-h:r", dash},
      {"-u@h:r", dash},
      {"https://h.example/r@-x", dash},
      {"https://h.example/r.git/-sub", dash},
      {"", shape},
      {"   ", shape},
      {"h.example/r", shape},
      {"https://", shape},
      {"https:///r", shape},
      {"https://h.example", shape},
      {"https://h.example/", shape},
      {"file://h/r", shape},
      {"file:///", shape},
      {"ftp://h.example/r", shape},
      {"h.example:r", shape},
      {"@h:r", shape},
      {"u@:r", shape},
      {"u@h:", shape},
      {"a/u@h:r", shape},
      {"https://h.example/r@", "'' is not a ref name"},
      {"https://h.example/r@a..b", "'a..b' is not a ref name"},
      {"https://h.example/r@x.lock", "'x.lock' is not a ref name"},
      {"https://h.example/r@a/", "'a/' is not a ref name"},
      {"https://h.example/r.git/..@v", "'..' is not a folder name"},
      {"https://h.example/r.git/a//b", "'a//b' is not a folder name"},
      {"https://h.example/r.git/a/", "'a/' is not a folder name"},
      {"https://u:p@h.example/r;x", characters},
      {"https://u:p'x@h.example/r", credentials},
      {"https://u:p x@h.example/r", credentials},
      {"https://a@b@h.example/r", credentials},
      {"https://@h.example/r", credentials},
      {"ssh://git:secret@h.example/r.git", password},
  };
  for (const auto& [value, reason] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(parse_git_url(value), std::unexpected("invalid git URL '" + value + "': " + reason));
  }
  EXPECT_EQ(parse_git_url("http://h.example/r"),
            std::unexpected(std::string(
                "invalid git URL 'http://h.example/r': plain http can be altered on its way; write https://")));
}

// The user information of every URL in a text, and a message with each of it hidden.
TEST(HideCredentials, HidesTheUserInformationOfTheUrlsOfTheValues) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> found = {
      {"https://u:TOKEN@h.example/o/r.git", {"u:TOKEN"}},
      {"'https://a:b@h' and ssh://git:pw@h/x, http://c@d e", {"a:b", "git:pw", "c"}},
      {"https://u:p@w@h.example/r", {"u:p@w"}},
      {"https://h.example/o/r.git@v1", {}},
      {"https://@h.example", {}},
      {"user@host:path", {}},
  };
  for (const auto& [text, credentials] : found) EXPECT_EQ(url_credentials(text), credentials) << text;
  const std::vector<std::string> credentials = {"u:TOKEN", "c"};
  EXPECT_EQ(hide_credentials("'https://u:TOKEN@h/r' u:TOKEN@x, ssh://[USER@]HOST, c@d, cc", credentials),
            "'https://***@h/r' ***@x, ssh://[USER@]HOST, ***@d, cc");
}

// A refusal never shows the credentials of the value it refuses, for any option or word.
TEST(ParseCommandLine, RefusalsHideCredentials) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--git", "https://u:TOKEN@h.example/r@a..b"},
                                                {"--git", "http://u:TOKEN@h.example/r"},
                                                {"--git", "ssh://u:TOKEN@h.example/r"},
                                                {"--github", "https://TOKEN@github.com/o/r"},
                                                {"https://u:TOKEN@h.example/o/r.git"}}) {
    const ParseExit exit = refused(words);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.err.find("TOKEN"), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("***@"), std::string::npos) << exit.err;
  }
  // corvel's own words stay as they are.
  EXPECT_NE(refused({"--git", "https://u:TOKEN@h.example"}).err.find("ssh://[USER@]HOST/PATH"), std::string::npos);
}

}  // namespace
}  // namespace corvel
