// Whole command lines run in the process, against a fake console and a fake R.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
  std::expected<ExitStatus, RunError> run_expression(std::string_view expression, std::string_view code,
                                                     std::span<const platform::EnvironmentEntry> environment,
                                                     platform::ChildOutput output) override {
    expressions.emplace_back(expression);
    codes.emplace_back(code);
    environments.emplace_back();
    for (const platform::EnvironmentEntry& entry : environment)
      environments.back().emplace_back(std::string(entry.name) + "=" + std::string(entry.value));
    outputs.push_back(output);
    if (report_written) {
      // R's report goes where the request list says.
      const std::string field = "report = \"";
      const std::size_t start = expression.find(field);
      if (start != std::string_view::npos) {
        const std::size_t from = start + field.size();
        std::ofstream(std::string(expression.substr(from, expression.find('"', from) - from)), std::ios::binary)
            << *report_written;
      }
    }
    return expression_outcome;
  }
  std::expected<platform::CapturedRun, RunError> run_captured(std::string_view script) override {
    scripts.emplace_back(script);
    return captured_outcome;
  }

  std::expected<ExitStatus, RunError> expression_outcome = 0;
  std::optional<std::string> report_written;  // what R writes as its report, when set
  std::expected<platform::CapturedRun, RunError> captured_outcome = platform::CapturedRun{};
  std::vector<std::string> expressions;
  std::vector<std::string> codes;
  std::vector<platform::ChildOutput> outputs;
  std::vector<std::vector<std::string>> environments;  // NAME=value of each expression's variables
  std::vector<std::string> scripts;
};

// Puts the program's name in front, as in argv: {"-c", "freedonia"} becomes {"corvel", "-c",
// "freedonia"}.
std::vector<std::string> line(std::vector<std::string> words) {
  words.insert(words.begin(), "corvel");
  return words;
}

// The tail that follows the message when a command line is refused.
const std::string USAGE_END = "\nUsage: corvel [OPTIONS] [PACKAGES...]\nRun with --help for more information.\n";

TEST(RunAndReport, EndsWithTheStatusOfEachOutcome) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    ExitStatus r_status;
    ExitStatus status;
    bool r_runs;
  };
  // Where R must not run, its prepared status is 9. No such row expects 9, so a status taken from
  // R by mistake would show.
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
    // No case asks for a country, so the mirror list is not fetched.
    EXPECT_TRUE(r.scripts.empty());
  }
}

// What was asked for goes to standard output and a refusal to standard error, and in each case the
// other stream stays empty.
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

// The credentials of a git URL go to R in its environment alone, and --print leaves them out.
TEST(RunAndReport, CredentialsReachREnvironmentAlone) {
  FakeConsole console(false);
  FakeR r;
  const std::vector<std::string> words = line({"--git", "https://u:TOKEN@h.example/o/r.git", "-l", "/lib"});
  EXPECT_EQ(run_and_report(words, console, r), 0u);
  // Numbered after any entries of our own environment's GIT_CONFIG_COUNT.
  ASSERT_EQ(r.environments.size(), 1u);
  ASSERT_EQ(r.environments[0].size(), 3u);
  EXPECT_TRUE(r.environments[0][0].starts_with("GIT_CONFIG_KEY_"));
  EXPECT_TRUE(r.environments[0][0].ends_with("=http.https://h.example/o/r.git.extraHeader"));
  EXPECT_TRUE(r.environments[0][1].ends_with("=Authorization: Basic dTpUT0tFTg=="));
  EXPECT_TRUE(r.environments[0][2].starts_with("GIT_CONFIG_COUNT="));
  EXPECT_EQ(r.expressions[0].find("TOKEN"), std::string::npos);
  FakeConsole printed(false);
  EXPECT_EQ(run_and_report(line({"--print", "--git", "https://u:TOKEN@h.example/o/r.git"}), printed, r), 0u);
  EXPECT_EQ(printed.transcript.find("TOKEN"), std::string::npos);
  EXPECT_NE(printed.transcript.find("https://***@h.example/o/r.git"), std::string::npos);
}

// The outcomes differ by kind: a refused command line ends with 2, a failed run with 1 and a
// failure to print with 101.
TEST(RunAndReport, ReportsFailuresOnceOnStandardError) {
  FakeConsole nothing(false);
  FakeR r;
  // An empty value after the equals sign is refused just as --update=1 is.
  EXPECT_EQ(run_and_report(line({"--update=", "--print"}), nothing, r), 2u);

  FakeConsole empty(false);
  EXPECT_EQ(run_and_report(line({"-l", "/lib"}), empty, r), 1u);
  EXPECT_EQ(empty.errors, "Error: \"no packages or git sources provided\"\n");

  // R not found: the report, and on Windows where the search looked.
  FakeConsole missing(false);
  FakeR absent;
  // The fake fails as if the program could not be started, so there is no exit status of R to pass
  // on.
  absent.expression_outcome = std::unexpected(RunError::system(platform::program_not_found()));
  EXPECT_EQ(run_and_report(line({"pkg"}), missing, absent), 1u);
  const std::string report = "Error: Error { kind: NotFound, message: \"program not found\" }\n";
  // On Windows only the start is compared, because the rest of the hint tells where the search
  // looked. Elsewhere the hint is fixed and compared whole.
  if (platform::OS_FAMILY == platform::OsFamily::windows) {
    EXPECT_TRUE(missing.errors.starts_with(report + "hint: Rscript.exe was found neither on PATH")) << missing.errors;
  } else {
    EXPECT_EQ(missing.errors,
              report + "hint: Rscript was not found on PATH; install R, or put the folder holding Rscript on PATH\n");
  }

  // Output that can't be written is the tool's own failure.
  FakeConsole broken(false);
  // An internal failure is reported as its bare message, without the "Error: " that leads the
  // other reports.
  broken.print_failure = RunError::internal_failure("failed printing to stdout: (broken)");
  EXPECT_EQ(run_and_report(line({"--print", "pkg"}), broken, r), 101u);
  EXPECT_EQ(broken.errors, "failed printing to stdout: (broken)\n");
  FakeConsole broken_help(false);
  broken_help.print_failure = broken.print_failure;
  EXPECT_EQ(run_and_report(line({"--help"}), broken_help, r), 101u);

  // Output that can't be flushed before R starts stops the run before R.
  FakeConsole unflushed(false);
  // A system error while flushing counts as a failed run, so it ends with 1 and shows its kind and
  // message, not with 101 as a failed print does.
  unflushed.flush_error = platform::SystemError::with_text(platform::ErrorKind::BrokenPipe, "gone");
  FakeR unstarted;
  EXPECT_EQ(run_and_report(line({"pkg"}), unflushed, unstarted), 1u);
  EXPECT_TRUE(unstarted.expressions.empty());
  EXPECT_EQ(unflushed.errors, "Error: Error { kind: BrokenPipe, message: \"gone\" }\n");
}

TEST(RunAndReport, InstallsFromTheMirrorChosenForACountry) {
  FakeConsole console(false);
  FakeR r;
  // The fields are exit status, standard output and standard error. Each output line is one
  // mirror, with name, country, city and URL parted by tabs.
  r.captured_outcome = platform::CapturedRun{0,
                                             "Freedonia 1\tFreedonia\tFredtown\thttps://one.example/\n"
                                             "Freedonia 2\tFreedonia\tOthertown\thttps://two.example/\n"
                                             "Plain\tFreedonia\tOldtown\thttp://plain.example/\n",
                                             ""};
  // The query is in lower case and the list says Freedonia, so case must not matter in the match.
  EXPECT_EQ(run_and_report(line({"-c", "freedonia", "pkg"}), console, r), 0u);
  ASSERT_EQ(r.scripts.size(), 1u);
  EXPECT_EQ(r.scripts[0], MIRROR_LIST_SCRIPT);
  ASSERT_EQ(r.expressions.size(), 1u);
  // The bracket right after the URL shows that the chosen mirror is the only repository passed on.
  EXPECT_NE(r.expressions[0].find("repos = c(\"https://one.example/\")"), std::string::npos);
  EXPECT_TRUE(console.transcript.starts_with("Matched CRAN mirrors for 'freedonia':\n1. Freedonia - Fredtown"));

  FakeConsole failed(false);
  FakeR broken;
  // The third field becomes the reason in the message below, without its closing newline.
  broken.captured_outcome = platform::CapturedRun{1, "", "no network\n"};
  EXPECT_EQ(run_and_report(line({"-c", "freedonia", "pkg"}), failed, broken), 1u);
  EXPECT_EQ(failed.errors, "Error: \"failed to retrieve CRAN mirrors: no network\"\n");
  // Without a mirror list there is no repository to install from, so the install must not start.
  EXPECT_TRUE(broken.expressions.empty());
}

// Two matches, so that the answer 2 and the default 1 lead to different repositories.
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
    bool report_on_output = false;
  };
  const std::vector<Case> cases = {
      {"--print, in a script", true, false, false, true},
      {"--print, at a terminal", true, true, true, true},
      {"at a terminal, output to a file", false, true, false, true},
      {"at a terminal", false, true, true, false},
      {"in a script, output to a log", false, false, false, false},
      {"--report -, at a terminal", false, true, true, true, true},
      {"--report -, in a script", false, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console(c.interactive, {"2\n"});
    console.output_terminal = c.output_terminal;
    FakeR r;
    r.captured_outcome = platform::CapturedRun{0, TWO_MIRRORS, ""};
    std::vector<std::string> words = {"-c", "freedonia", "pkg"};
    if (c.print) words.insert(words.begin(), "--print");
    if (c.report_on_output) words.insert(words.begin(), {"--report", "-"});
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

// A folder for report files, removed afterwards.
class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            (std::string("corvel-reports-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  [[nodiscard]] std::string at(std::string_view name) const { return (root_ / name).generic_string(); }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(root_))
      found.push_back(entry.path().filename().string());
    return found;
  }
  static std::string read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path root_;
};

const std::string STALE = "{\"exit_status\": 0, \"stale\": true}\n";
const std::string R_REPORT =
    "{\n  \"corvel_version\": \"0.4.0\",\n  \"r_version\": \"4.2.2\",\n  \"library\": \"/lib\",\n"
    "  \"repositories\": [\"https://r.example/\"],\n  \"exit_status\": 0,\n  \"seconds\": 3.5,\n"
    "  \"packages\": [\n    {\n      \"name\": \"pkg\"\n    }]\n}\n";

// Whatever ends the run, the report is this run's and tells its exit status: R's report, with
// its status set where a signal ended the run after R wrote it, else corvel's own.
TEST_F(Reports, TellTheRunsOwnStatusAndNeverAnEarlierRunsReport) {
  struct Case {
    std::string name;
    std::optional<std::string> written;  // by R
    std::expected<ExitStatus, RunError> outcome;
    ExitStatus status;
    bool rs_own;  // the report is R's, byte for byte
  };
  const std::vector<Case> cases = {
      {"R's report, as R wrote it", R_REPORT, 0, 0, true},
      {"a signal after R wrote it", R_REPORT, 143, 143, false},
      {"R ended at once by a signal", std::nullopt, 130, 130, false},
      {"R ended half way through writing", R_REPORT.substr(0, 60), 137, 137, false},
      {"R not found", std::nullopt, std::unexpected(RunError::system(platform::program_not_found())), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = at("report.json");
    std::ofstream(path, std::ios::binary) << STALE;
    FakeConsole console(false);
    FakeR r;
    r.report_written = c.written;
    r.expression_outcome = c.outcome;
    EXPECT_EQ(run_and_report(line({"-l", "/lib", "--report", path, "pkg"}), console, r), c.status);
    EXPECT_EQ(r.outputs, std::vector{platform::ChildOutput::ours});
    EXPECT_EQ(names(), std::vector<std::string>{"report.json"});  // no draft left
    const std::string text = read(path);
    if (c.rs_own) {
      EXPECT_EQ(text, R_REPORT);
      continue;
    }
    const auto report = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(report["exit_status"], c.status);
    EXPECT_FALSE(report.contains("stale"));
    std::vector<std::string> fields;
    for (const auto& [key, value] : report.items()) fields.push_back(key);
    EXPECT_EQ(fields, (std::vector<std::string>{"corvel_version", "r_version", "library", "repositories", "exit_status",
                                                "seconds", "packages"}));
    EXPECT_EQ(report["library"], "/lib");
    // What R wrote stays; where it wrote nothing, nothing is known of R or the packages.
    const bool from_r = c.written == R_REPORT;
    EXPECT_EQ(report["r_version"].is_null(), !from_r);
    EXPECT_EQ(report["packages"].size(), from_r ? 1u : 0u);
  }
}

TEST_F(Reports, GoToStandardOutputAloneWithRsOutputOnStandardError) {
  for (const std::string target : {"-", "/dev/stdout"}) {
    if (target != "-" && platform::OS_FAMILY != platform::OsFamily::posix) continue;
    SCOPED_TRACE(target);
    FakeConsole console(false);
    FakeR r;
    r.report_written = R_REPORT;
    EXPECT_EQ(run_and_report(line({"--report", target, "pkg"}), console, r), 0u);
    EXPECT_EQ(r.outputs, std::vector{platform::ChildOutput::our_error});
    EXPECT_EQ(console.transcript, "<flush>" + R_REPORT + "<flush>");
    if (target == "-") {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

TEST_F(Reports, ARefusedLineOrPrintLeavesTheFileAsItWas) {
  const std::string path = at("report.json");
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--report", path, "--bogus"},
                                                std::vector<std::string>{"--report", path, "--print", "x"}}) {
    std::ofstream(path, std::ios::binary) << STALE;
    FakeConsole console(false);
    FakeR r;
    (void)run_and_report(line(words), console, r);
    EXPECT_TRUE(r.expressions.empty());
    EXPECT_EQ(read(path), STALE);
    EXPECT_EQ(names(), std::vector<std::string>{"report.json"});
  }
}

TEST_F(Reports, AReportThatCannotBeWrittenStopsTheRunBeforeR) {
  FakeConsole console(false);
  FakeR r;
  const std::string path = at("no/such/folder/report.json");
  EXPECT_EQ(run_and_report(line({"--report", path, "pkg"}), console, r), 1u);
  EXPECT_TRUE(r.expressions.empty());
  EXPECT_TRUE(console.errors.starts_with("Error: \"cannot write the report " + path + ": ")) << console.errors;
}

TEST(RunAndReport, NoMirrorMatchedSaysWhatToTry) {
  FakeConsole console(false);
  FakeR r;
  r.captured_outcome = platform::CapturedRun{0, TWO_MIRRORS, ""};
  // The list is fetched without trouble but neither line matches atlantis, so the run ends with 1
  // and R is not asked to install.
  EXPECT_EQ(run_and_report(line({"-c", "atlantis", "pkg"}), console, r), 1u);
  EXPECT_EQ(console.errors,
            "Error: \"no CRAN mirrors matched country query 'atlantis'\"\n"
            "hint: try a country or city name as R's mirror list writes it (Germany, Tokyo), or give a repository "
            "with --url\n");
  EXPECT_TRUE(r.expressions.empty());
}

}  // namespace
}  // namespace corvel
