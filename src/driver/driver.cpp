#include "driver/driver.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "build_config.hpp"
#include "cli/command_line.hpp"
#include "mirrors/choose_mirror.hpp"
#include "platform/os_family.hpp"
#include "r/r_runner.hpp"
#include "r_helpers.hpp"
#include "script/git_sources.hpp"
#include "script/install_script.hpp"
#include "script/linux_binaries.hpp"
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

constexpr std::string_view NOTHING_ASKED =
    "Nothing to install: R only made sure there is a library you can write to.\n"
    "To install packages: corvel NAME..., such as corvel -l ~/rlib dplyr; every option: corvel --help\n";

// `console` with everything printed going to its standard error: the mirror dialogue when
// standard output is not for the user (the script of --print, or a file or pipe while the user
// answers at a terminal).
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

std::expected<CranSource, RunError> select_repository(const Request& request, Console& console, RRunner& r) {
  if (request.country) {
    DialogueOnStandardError on_standard_error(console);
    const bool aside = request.print || (console.is_interactive() && !console.output_is_terminal());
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

std::expected<ExitStatus, RunError> run(const std::vector<std::string>& words, Console& console, RRunner& r) {
  const char* cran_variable = std::getenv(std::string(CRAN_VARIABLE).c_str());
  auto parsed = parse_words(words, cran_variable ? std::optional<std::string_view>(cran_variable) : std::nullopt);
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
    if (auto printed = console.print(exit->out); !printed) return std::unexpected(printed.error());
    console.print_error(exit->err);
    return exit->status;
  }
  const Request& request = std::get<Request>(parsed);
  auto repository = select_repository(request, console, r);
  if (!repository) return std::unexpected(repository.error());
  auto script = build_install_script(request, *repository);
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
  auto status = r.run_expression(script->statements, code, environment);
  // An empty command line only sets up the library, which scripts rely on; a user at a
  // terminal who typed the bare name learns what happened and where to go next.
  if (words.size() <= 1 && status && *status == SUCCESS_STATUS && console.error_is_terminal())
    console.print_error(NOTHING_ASKED);
  return status;
}

ExitStatus run_and_report(const std::vector<std::string>& words, Console& console, RRunner& r) {
  auto outcome = run(words, console, r);
  if (outcome) return *outcome;
  if (std::string report = error_report(outcome.error()); !report.empty()) console.print_error(report);
  if (std::string hint = r_not_found_hint(outcome.error()); !hint.empty()) console.print_error(hint + "\n");
  return exit_status_of(outcome.error());
}

}  // namespace corvel
