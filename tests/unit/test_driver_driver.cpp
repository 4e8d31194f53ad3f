// Whole command lines run in the process, against a fake console and a fake R.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.hpp"
#include "mirrors/mirror_list.hpp"
#include "platform/os_family.hpp"
#include "support/test_support.hpp"

namespace corvel {
namespace {

using test::FakeConsole;

// An R that records what it is asked and answers as prepared.
class FakeR final : public RRunner {
 public:
  std::expected<ExitStatus, RunError> run_expression(std::string_view expression, std::string_view code) override {
    expressions.emplace_back(expression);
    codes.emplace_back(code);
    return expression_outcome;
  }
  std::expected<platform::CapturedRun, RunError> run_captured(std::string_view script) override {
    scripts.emplace_back(script);
    return captured_outcome;
  }

  std::expected<ExitStatus, RunError> expression_outcome = 0;
  std::expected<platform::CapturedRun, RunError> captured_outcome = platform::CapturedRun{};
  std::vector<std::string> expressions;
  std::vector<std::string> codes;
  std::vector<std::string> scripts;
};

std::vector<std::string> line(std::vector<std::string> words) {
  words.insert(words.begin(), "corvel");
  return words;
}

const std::string USAGE_END = "\nUsage: corvel [OPTIONS] [PACKAGES...]\nRun with --help for more information.\n";

TEST(RunAndReport, EndsWithTheStatusOfEachOutcome) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    ExitStatus r_status;
    ExitStatus status;
    bool r_runs;
  };
  const std::vector<Case> cases = {
      {"an install ends with R's status", {"pkg"}, 0, 0, true},
      {"R's failure is passed on", {"pkg"}, 1, 1, true},
      {"any status of R is passed on", {"pkg"}, 200, 200, true},
      {"a status beyond a byte is passed on", {"pkg"}, 70000, 70000, true},
      {"help", {"--help"}, 9, 0, false},
      {"version", {"-V"}, 9, 0, false},
      {"a refused line", {"--bogus"}, 9, 2, false},
      {"a refused value", {"--jobs", "0"}, 9, 2, false},
      {"nothing to do", {"-l", "/lib"}, 9, 1, false},
      {"print", {"--print", "pkg"}, 9, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console(false);
    FakeR r;
    r.expression_outcome = c.r_status;
    EXPECT_EQ(run_and_report(line(c.words), console, r), c.status);
    EXPECT_EQ(r.expressions.size(), c.r_runs ? 1u : 0u);
    EXPECT_TRUE(r.scripts.empty());
  }
}

TEST(RunAndReport, PrintsHelpVersionAndRefusalsOnTheirStreams) {
  FakeConsole version(false);
  FakeR r;
  EXPECT_EQ(run_and_report(line({"--version"}), version, r), 0u);
  EXPECT_TRUE(version.transcript.starts_with("corvel "));
  EXPECT_EQ(version.errors, "");

  FakeConsole refused(false);
  EXPECT_EQ(run_and_report(line({"--update=1"}), refused, r), 2u);
  EXPECT_EQ(refused.transcript, "");
  EXPECT_EQ(refused.errors, "error: unexpected value '1' for '--update': the switch takes no value" + USAGE_END);
}

TEST(RunAndReport, HandsRTheExpressionAfterFlushingOutput) {
  FakeConsole console(false);
  FakeR r;
  EXPECT_EQ(run_and_report(line({"--library", "/lib", "pkg"}), console, r), 0u);
  ASSERT_EQ(r.expressions.size(), 1u);
  EXPECT_NE(r.expressions[0].find("install.packages(corvel$to_install(run), repos = c(\"" +
                                  std::string(DEFAULT_REPOSITORY) + "\"), lib = \"/lib\")"),
            std::string::npos);
  EXPECT_EQ(console.transcript, "<flush>");

  // corvel's own R goes with an install, and is handed over apart from the statements.
  EXPECT_NE(r.codes[0].find("corvel <- local({"), std::string::npos);
  EXPECT_EQ(r.expressions[0].find("corvel <- local({"), std::string::npos);

  // --print shows the very statements that would run, first, and corvel's R after them, and
  // runs nothing.
  FakeConsole printed(false);
  FakeR not_run;
  EXPECT_EQ(run_and_report(line({"--print", "--library", "/lib", "pkg"}), printed, not_run), 0u);
  EXPECT_NE(printed.transcript.find("statements <- quote({\n" + r.expressions[0] + "\n})\n"), std::string::npos);
  EXPECT_LT(printed.transcript.find(r.expressions[0]), printed.transcript.find(r.codes[0]));
  EXPECT_TRUE(not_run.expressions.empty());

  // A run with nothing to install needs none of corvel's R.
  FakeR bare;
  EXPECT_EQ(run_and_report(line({}), console, bare), 0u);
  ASSERT_EQ(bare.codes.size(), 1u);
  EXPECT_EQ(bare.codes[0], "");
}

TEST(RunAndReport, ReportsFailuresOnceOnStandardError) {
  FakeConsole nothing(false);
  FakeR r;
  EXPECT_EQ(run_and_report(line({"--update=", "--print"}), nothing, r), 2u);

  FakeConsole empty(false);
  EXPECT_EQ(run_and_report(line({"-l", "/lib"}), empty, r), 1u);
  EXPECT_EQ(empty.errors, "Error: \"no packages or git sources provided\"\n");

  // R not found: the report, and on Windows where the search looked.
  FakeConsole missing(false);
  FakeR absent;
  absent.expression_outcome = std::unexpected(RunError::system(platform::program_not_found()));
  EXPECT_EQ(run_and_report(line({"pkg"}), missing, absent), 1u);
  const std::string report = "Error: Error { kind: NotFound, message: \"program not found\" }\n";
  if (platform::OS_FAMILY == platform::OsFamily::windows) {
    EXPECT_TRUE(missing.errors.starts_with(report + "hint: Rscript.exe was found neither on PATH")) << missing.errors;
  } else {
    EXPECT_EQ(missing.errors,
              report + "hint: Rscript was not found on PATH; install R, or put the folder holding Rscript on PATH\n");
  }

  // Output that can't be written is the tool's own failure.
  FakeConsole broken(false);
  broken.print_failure = RunError::internal_failure("failed printing to stdout: (broken)");
  EXPECT_EQ(run_and_report(line({"--print", "pkg"}), broken, r), 101u);
  EXPECT_EQ(broken.errors, "failed printing to stdout: (broken)\n");
  FakeConsole broken_help(false);
  broken_help.print_failure = broken.print_failure;
  EXPECT_EQ(run_and_report(line({"--help"}), broken_help, r), 101u);

  // Output that can't be flushed before R starts stops the run before R.
  FakeConsole unflushed(false);
  unflushed.flush_error = platform::SystemError::with_text(platform::ErrorKind::BrokenPipe, "gone");
  FakeR unstarted;
  EXPECT_EQ(run_and_report(line({"pkg"}), unflushed, unstarted), 1u);
  EXPECT_TRUE(unstarted.expressions.empty());
  EXPECT_EQ(unflushed.errors, "Error: Error { kind: BrokenPipe, message: \"gone\" }\n");
}

TEST(RunAndReport, InstallsFromTheMirrorChosenForACountry) {
  FakeConsole console(false);
  FakeR r;
  r.captured_outcome = platform::CapturedRun{0,
                                             "Freedonia 1\tFreedonia\tFredtown\thttps://one.example/\n"
                                             "Freedonia 2\tFreedonia\tOthertown\thttps://two.example/\n"
                                             "Plain\tFreedonia\tOldtown\thttp://plain.example/\n",
                                             ""};
  EXPECT_EQ(run_and_report(line({"-c", "freedonia", "pkg"}), console, r), 0u);
  ASSERT_EQ(r.scripts.size(), 1u);
  EXPECT_EQ(r.scripts[0], MIRROR_LIST_SCRIPT);
  ASSERT_EQ(r.expressions.size(), 1u);
  EXPECT_NE(r.expressions[0].find("repos = c(\"https://one.example/\")"), std::string::npos);
  EXPECT_TRUE(console.transcript.starts_with("Matched CRAN mirrors for 'freedonia':\n1. Freedonia - Fredtown"));

  FakeConsole failed(false);
  FakeR broken;
  broken.captured_outcome = platform::CapturedRun{1, "", "no network\n"};
  EXPECT_EQ(run_and_report(line({"-c", "freedonia", "pkg"}), failed, broken), 1u);
  EXPECT_EQ(failed.errors, "Error: \"failed to retrieve CRAN mirrors: no network\"\n");
  EXPECT_TRUE(broken.expressions.empty());
}

const std::string TWO_MIRRORS =
    "Freedonia 1\tFreedonia\tFredtown\thttps://one.example/\n"
    "Freedonia 2\tFreedonia\tOthertown\thttps://two.example/\n";

// Standard output holds only what is meant for it: the script with --print, R's own output
// when a user at a terminal sends it elsewhere. The mirror dialogue then goes to standard error.
TEST(RunAndReport, MirrorDialogueStaysOffAStandardOutputThatIsNotTheUsers) {
  struct Case {
    std::string name;
    bool print;
    bool interactive;
    bool output_terminal;
    bool dialogue_on_error;
  };
  const std::vector<Case> cases = {
      {"--print, in a script", true, false, false, true},
      {"--print, at a terminal", true, true, true, true},
      {"at a terminal, output to a file", false, true, false, true},
      {"at a terminal", false, true, true, false},
      {"in a script, output to a log", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console(c.interactive, {"2\n"});
    console.output_terminal = c.output_terminal;
    FakeR r;
    r.captured_outcome = platform::CapturedRun{0, TWO_MIRRORS, ""};
    std::vector<std::string> words = {"-c", "freedonia", "pkg"};
    if (c.print) words.insert(words.begin(), "--print");
    EXPECT_EQ(run_and_report(line(words), console, r), 0u);
    const std::string& dialogue = c.dialogue_on_error ? console.errors : console.transcript;
    const std::string& other = c.dialogue_on_error ? console.transcript : console.errors;
    EXPECT_TRUE(dialogue.starts_with("Matched CRAN mirrors for 'freedonia':\n")) << dialogue;
    EXPECT_EQ(dialogue.find(c.interactive ? "Select repository number [1]: " : "auto-selecting") != std::string::npos,
              true)
        << dialogue;
    EXPECT_EQ(other.find("Matched"), std::string::npos) << other;
    const std::string chosen = c.interactive ? "https://two.example/" : "https://one.example/";
    if (c.print) {
      // Nothing but the script, which a file can then hand to R.
      EXPECT_TRUE(console.transcript.starts_with("# ")) << console.transcript;
      EXPECT_NE(console.transcript.find("repos = c(\"" + chosen + "\")"), std::string::npos);
    } else {
      ASSERT_EQ(r.expressions.size(), 1u);
      EXPECT_NE(r.expressions[0].find("repos = c(\"" + chosen + "\")"), std::string::npos);
    }
  }
}

TEST(RunAndReport, NoMirrorMatchedSaysWhatToTry) {
  FakeConsole console(false);
  FakeR r;
  r.captured_outcome = platform::CapturedRun{0, TWO_MIRRORS, ""};
  EXPECT_EQ(run_and_report(line({"-c", "atlantis", "pkg"}), console, r), 1u);
  EXPECT_EQ(console.errors,
            "Error: \"no CRAN mirrors matched country query 'atlantis'\"\n"
            "hint: try a country or city name as R's mirror list writes it (Germany, Tokyo), or give a repository "
            "with --url\n");
  EXPECT_TRUE(r.expressions.empty());
}

}  // namespace
}  // namespace corvel
