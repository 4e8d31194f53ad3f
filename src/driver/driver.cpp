#include "driver/driver.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "build_config.hpp"
#include "cli/command_line.hpp"
#include "driver/report_file.hpp"
#include "mirrors/choose_mirror.hpp"
#include "platform/os_family.hpp"
#include "platform/process_state.hpp"
#include "r/r_runner.hpp"
#include "r_helpers.hpp"
#include "script/git_sources.hpp"
#include "script/install_script.hpp"
#include "script/linux_binaries.hpp"
#include "script/system_packages.hpp"
#include "text/format.hpp"
#include "text/unicode.hpp"

namespace corvel {

namespace {

constexpr std::string_view NO_BINARIES = "warning: no binary packages are built for {}; installing from sources\n";
constexpr std::string_view UNKNOWN_SYSTEM = "this Linux distribution";

// The text of the file that describes this Linux distribution; empty when there is none.
std::string read_os_release() {
  for (std::string_view path : OS_RELEASE_PATHS) {
    std::ifstream file{std::string(path), std::ios::binary};
    if (file) return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  return {};
}

// The repository at `url`, or none.
CranSource cran_at(std::optional<std::string_view> url) { return url ? CranSource(*url) : no_cran(); }

// The binary service's repository for this distribution, or `fallback` with a warning on
// `console` when the service builds nothing for it.
CranSource linux_binaries(Console& console, std::optional<std::string_view> fallback) {
  const std::string text = read_os_release();
  const OsRelease release = parse_os_release(text);
  const std::optional<std::string_view> platform = binary_platform(release);
  if (!platform) {
    const auto name = release.find("PRETTY_NAME");
    console.print_error(text::format(
        NO_BINARIES, {name != release.end() && text::is_valid_utf8(name->second) ? name->second : UNKNOWN_SYSTEM}));
    return cran_at(fallback);
  }
  const char* base = std::getenv(std::string(BINARY_REPOSITORY_VARIABLE).c_str());
  return binary_service(binary_repository_url(
      binary_repository_base(base ? std::optional<std::string_view>(base) : std::nullopt), *platform));
}

constexpr std::string_view SYSREQS_NOT_HERE =
    "warning: {} works only on Linux, where R packages build against the distribution's own libraries; "
    "installing without it\n";

// What the run's lookup of the system packages that `request` needs knows of this system; nothing
// when it asks for none, or on a system without a distribution's package manager (a warning on
// `console` says so).
std::optional<SystemSetup> system_requirements(const Request& request, Console& console) {
  if (!request.sysreqs && !request.sysreqs_install) return std::nullopt;
  if (!platform::IS_LINUX) {
    console.print_error(text::format(SYSREQS_NOT_HERE, {request.sysreqs_install ? "--sysreqs-install" : "--sysreqs"}));
    return std::nullopt;
  }
  SystemSetup setup = system_setup(parse_os_release(read_os_release()));
  setup.install = request.sysreqs_install;
  setup.superuser = platform::is_superuser();
  return setup;
}

constexpr std::string_view NOTHING_ASKED =
    "Nothing to install: R only made sure there is a library you can write to.\n"
    "To install packages: corvel NAME..., such as corvel -l ~/rlib dplyr; every option: corvel --help\n";

// `console` with everything printed going to its standard error: the mirror dialogue when
// standard output is not for the user (the script of --print, the report of --report -, or a
// file or pipe while the user answers at a terminal).
class DialogueOnStandardError final : public Console {
 public:
  explicit DialogueOnStandardError(Console& console) : console_(console) {}

  std::expected<void, RunError> print(std::string_view text) override {
    console_.print_error(text);
    return {};
  }
  // Standard error is written at once.
  std::expected<void, RunError> flush() override { return {}; }
  void print_error(std::string_view text) override { console_.print_error(text); }
  std::expected<std::string, RunError> read_line() override { return console_.read_line(); }
  bool is_interactive() override { return console_.is_interactive(); }
  bool output_is_terminal() override { return console_.output_is_terminal(); }
  bool error_is_terminal() override { return console_.error_is_terminal(); }

 private:
  Console& console_;
};

}  // namespace

const std::string_view DEFAULT_REPOSITORY = build::DEFAULT_REPOSITORY;

std::expected<CranSource, RunError> select_repository(const Request& request, Console& console, RRunner& r,
                                                      bool output_taken) {
  if (request.country) {
    DialogueOnStandardError on_standard_error(console);
    const bool aside = output_taken || (console.is_interactive() && !console.output_is_terminal());
    auto mirror = choose_mirror(*request.country, aside ? on_standard_error : console, r);
    if (!mirror) return std::unexpected(mirror.error());
    return CranSource(*mirror);
  }
  // --cran or CORVEL_CRAN stands wherever the default repository would.
  const std::optional<std::string_view> default_cran =
      !request.cran ? std::optional(DEFAULT_REPOSITORY)
                    : (request.cran->empty() ? std::nullopt : std::optional<std::string_view>(*request.cran));
  // Elsewhere CRAN serves binaries itself.
  if (request.binary && platform::IS_LINUX) return linux_binaries(console, default_cran);
  if (request.r_repos) return configured_repositories(default_cran);
  return cran_at(default_cran);
}

namespace {

// The report of `error` on `console`, with the hint that follows it when R was not found.
void report_failure(const RunError& error, Console& console) {
  if (std::string report = error_report(error); !report.empty()) console.print_error(report);
  if (std::string hint = r_not_found_hint(error); !hint.empty()) console.print_error(hint + "\n");
}

// The run of `request`, the command line `words` asked for: settle the repository, build the R
// expression and run it with `r`, R writing its report into the draft of `report` when there
// is one.
std::expected<ExitStatus, RunError> run_request(const Request& request, const std::vector<std::string>& words,
                                                Console& console, RRunner& r, const ReportDelivery* report) {
  // The script of --print and the report of --report - are all that standard output carries.
  auto repository = select_repository(request, console, r, request.print || (report && report->to_standard_output()));
  if (!repository) return std::unexpected(repository.error());
  auto script = build_install_script(request, *repository, system_requirements(request, console),
                                     report ? std::optional<std::string_view>(report->draft()) : std::nullopt);
  if (!script) return std::unexpected(script.error());
  const std::string_view code = script->calls_corvel ? r_code::CORVEL_R : std::string_view();
  if (request.print) {
    if (auto printed = console.print(printable_script(script->statements, code)); !printed)
      return std::unexpected(printed.error());
    return SUCCESS_STATUS;
  }
  // Anything we printed must be out before R starts writing to the same stream.
  if (auto flushed = console.flush(); !flushed) return std::unexpected(flushed.error());
  const char* count = std::getenv(std::string(GIT_CONFIG_COUNT_VARIABLE).c_str());
  const std::vector<EnvironmentVariable> variables =
      git_credential_variables(request, count ? std::optional<std::string_view>(count) : std::nullopt);
  std::vector<platform::EnvironmentEntry> environment;
  for (const EnvironmentVariable& variable : variables) environment.push_back({variable.name, variable.value});
  // Standard output is the report's alone.
  const platform::ChildOutput output =
      report && report->to_standard_output() ? platform::ChildOutput::our_error : platform::ChildOutput::ours;
  auto status = r.run_expression(script->statements, code, environment, output);
  // An empty command line only sets up the library, which scripts rely on; a user at a
  // terminal who typed the bare name learns what happened and where to go next.
  if (words.size() <= 1 && status && *status == SUCCESS_STATUS && console.error_is_terminal())
    console.print_error(NOTHING_ASKED);
  return status;
}

}  // namespace

std::expected<ExitStatus, RunError> run(const std::vector<std::string>& words, Console& console, RRunner& r) {
  const auto started = std::chrono::steady_clock::now();
  const char* cran_variable = std::getenv(std::string(CRAN_VARIABLE).c_str());
  auto parsed = parse_words(words, cran_variable ? std::optional<std::string_view>(cran_variable) : std::nullopt);
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
    if (auto printed = console.print(exit->out); !printed) return std::unexpected(printed.error());
    console.print_error(exit->err);
    return exit->status;
  }
  const Request& request = std::get<Request>(parsed);
  // A run that was asked for a report leaves one of its own however it ends; --print only
  // writes the statements that would write it.
  std::optional<ReportDelivery> report;
  if (request.report && !request.print) {
    auto prepared = ReportDelivery::prepare(*request.report);
    if (!prepared) return std::unexpected(prepared.error());
    report.emplace(std::move(*prepared));
  }
  auto outcome = run_request(request, words, console, r, report ? &*report : nullptr);
  if (!report) return outcome;
  const ExitStatus status = outcome ? *outcome : exit_status_of(outcome.error());
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  auto delivered = report->deliver(status, RunFacts{request.library, seconds.count()}, console);
  if (delivered) return outcome;
  // The run's own failure first, then the report's; a failed run keeps its status.
  if (!outcome) report_failure(outcome.error(), console);
  if (status != SUCCESS_STATUS) {
    report_failure(delivered.error(), console);
    return status;
  }
  return std::unexpected(delivered.error());
}

ExitStatus run_and_report(const std::vector<std::string>& words, Console& console, RRunner& r) {
  auto outcome = run(words, console, r);
  if (outcome) return *outcome;
  report_failure(outcome.error(), console);
  return exit_status_of(outcome.error());
}

}  // namespace corvel
