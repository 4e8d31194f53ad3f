#include "driver/driver.hpp"

#include "build_config.hpp"
#include "cli/command_line.hpp"
#include "mirrors/choose_mirror.hpp"
#include "script/install_script.hpp"

namespace corvel {

const std::string_view DEFAULT_REPOSITORY = build::DEFAULT_REPOSITORY;

std::expected<std::string, RunError> select_repository(const Request& request, Console& console, RRunner& r) {
  if (!request.country) return std::string(DEFAULT_REPOSITORY);
  return choose_mirror(*request.country, console, r);
}

std::expected<ExitStatus, RunError> run(const std::vector<std::string>& words, Console& console, RRunner& r) {
  auto parsed = parse_words(words);
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
    if (auto printed = console.print(exit->out); !printed) return std::unexpected(printed.error());
    console.print_error(exit->err);
    return exit->status;
  }
  const Request& request = std::get<Request>(parsed);
  auto repository = select_repository(request, console, r);
  if (!repository) return std::unexpected(repository.error());
  auto expression = build_install_script(request, *repository);
  if (!expression) return std::unexpected(expression.error());
  if (request.print) {
    if (auto printed = console.print(*expression + "\n"); !printed) return std::unexpected(printed.error());
    return SUCCESS_STATUS;
  }
  // Anything we printed must be out before R starts writing to the same stream.
  if (auto flushed = console.flush(); !flushed) return std::unexpected(flushed.error());
  return r.run_expression(*expression);
}

ExitStatus run_and_report(const std::vector<std::string>& words, Console& console, RRunner& r) {
  auto outcome = run(words, console, r);
  if (outcome) return *outcome;
  console.print_error(error_report(outcome.error()));
  if (std::string hint = r_not_found_hint(outcome.error()); !hint.empty()) console.print_error(hint + "\n");
  return exit_status_of(outcome.error());
}

}  // namespace corvel
