// The report's way from R's draft to its target, and corvel's own report, written with
// nlohmann's JSON library; its exceptions stay in this file.
#include "driver/report_file.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "cli/request.hpp"
#include "platform/file_kind.hpp"
#include "text/format.hpp"
#include "text/unicode.hpp"

namespace corvel {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view CANNOT_WRITE = "cannot write the report {}: {}";
// The drafts' names: hidden beside the report, plain in the temporary folder.
constexpr std::string_view DRAFT_BESIDE = ".corvel-report-";
constexpr std::string_view DRAFT_IN_TEMPORARY_FOLDER = "corvel-report-";
constexpr std::string_view EXIT_STATUS_FIELD = "exit_status";

// `bytes` as UTF-8: as they are when they are UTF-8, else each byte read as Latin-1, as R's
// report reads the bytes of a path.
std::string as_utf8(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// R's report as one line-per-field object, its lists as R writes them.
std::string dump(const Json& report) { return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

// corvel's own report: R's fields in R's order, with nothing known of R or the packages.
std::string own_report(ExitStatus status, const RunFacts& facts) {
  Json report;
  report["corvel_version"] = std::string(build::VERSION);
  report["r_version"] = nullptr;
  report["library"] = facts.library ? Json(as_utf8(*facts.library)) : Json(nullptr);
  report["repositories"] = Json::array();
  report[EXIT_STATUS_FIELD] = status;
  report["seconds"] = std::round(facts.seconds * 10) / 10;
  report["packages"] = Json::array();
  return dump(report);
}

// The text of a system error for a message: the OS's own words, or the error's fixed text.
std::string error_text(const platform::SystemError& error) {
  if (error.form == platform::SystemError::Form::OsCode) return platform::os_error_message(error.code);
  return error.text;
}

}  // namespace

std::string final_report(std::optional<std::string_view> written, ExitStatus status, const RunFacts& facts) {
  if (!written || written->empty()) return own_report(status, facts);
  // R writes its report at once and whole; one cut short (R ended half way) is not R's report.
  Json report = Json::parse(*written, nullptr, false);
  if (report.is_discarded() || !report.is_object() || !report.contains(EXIT_STATUS_FIELD))
    return own_report(status, facts);
  const Json& old = report[EXIT_STATUS_FIELD];
  if (old.is_number_unsigned() && old.get<ExitStatus>() == status) return std::string(*written);
  report[EXIT_STATUS_FIELD] = status;
  return dump(report);
}

bool goes_to_standard_output(std::string_view target) {
  return target == STANDARD_OUTPUT_REPORT || platform::names_standard_output(target, platform::OS_FAMILY);
}

std::expected<ReportDelivery, RunError> ReportDelivery::prepare(std::string_view target) {
  const bool to_standard_output = goes_to_standard_output(target);
  platform::OutputTarget output = to_standard_output ? platform::OutputTarget{platform::OutputKind::in_place, {}, {}}
                                                     : platform::output_target(target);
  const bool beside = output.kind == platform::OutputKind::replaced;
  auto draft = platform::create_unique_file(beside ? output.folder : std::string_view(),
                                            beside ? DRAFT_BESIDE : DRAFT_IN_TEMPORARY_FOLDER);
  if (!draft)
    return std::unexpected(
        RunError::message(text::format(CANNOT_WRITE, {text::decode_lossy(target), error_text(draft.error())})));
  if (beside) platform::remove_file(output.path);
  return ReportDelivery(std::string(target), std::move(output), std::move(*draft), to_standard_output);
}

ReportDelivery::ReportDelivery(ReportDelivery&& other) noexcept
    : name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      draft_(std::exchange(other.draft_, {})),
      to_standard_output_(other.to_standard_output_) {}

ReportDelivery::~ReportDelivery() {
  if (!draft_.empty()) platform::remove_file(draft_);
}

std::expected<void, RunError> ReportDelivery::deliver(ExitStatus status, const RunFacts& facts, Console& console) {
  const std::optional<std::string> written = platform::read_text_file(draft_);
  const std::string report = final_report(written, status, facts);
  auto failed = [&](const platform::SystemError& error) {
    return std::unexpected(
        RunError::message(text::format(CANNOT_WRITE, {text::decode_lossy(name_), error_text(error)})));
  };
  if (to_standard_output_) {
    if (auto printed = console.print(report); !printed) return std::unexpected(printed.error());
    return console.flush();
  }
  if (target_.kind == platform::OutputKind::in_place) {
    if (auto done = platform::write_file(target_.path, report, platform::WriteMode::appended); !done)
      return failed(done.error());
    return {};
  }
  if (!written || report != *written) {
    if (auto done = platform::write_file(draft_, report, platform::WriteMode::from_start); !done)
      return failed(done.error());
  }
  if (auto done = platform::replace_file(draft_, target_.path); !done) return failed(done.error());
  draft_.clear();
  return {};
}

}  // namespace corvel
