#pragma once

// The --report file of a run. R writes the report into a draft of corvel's; once R has ended,
// corvel delivers it, with the run's own exit status in it, to the file the user named (a
// regular file replaced in one step, anything else written in place) or to standard output.
// A run that R wrote no report for (R not found, R or corvel ended by a signal) gets one of
// corvel's own, in R's form.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/console.hpp"
#include "base/exit_status.hpp"
#include "base/run_error.hpp"
#include "platform/output_file.hpp"

namespace corvel {

// What corvel itself knows of a run, for a report that R did not write.
struct RunFacts {
  std::optional<std::string> library;  // the library that --library named, if any
  double seconds = 0;                  // since the run started
};

// The report to deliver for a run that ended with `status`: `written`, the report R wrote for
// it, with its exit_status set to `status` (byte for byte as R wrote it when it says so
// already); or, when R wrote none that can be read, corvel's own, with R's fields in R's order,
// what `facts` tell, nulls for what only R knows and an empty list of packages.
[[nodiscard]] std::string final_report(std::optional<std::string_view> written, ExitStatus status,
                                       const RunFacts& facts);

// Whether the report to `target`, the value of --report, goes to our standard output: "-", or
// a path such as /dev/stdout that names it.
[[nodiscard]] bool goes_to_standard_output(std::string_view target);

// The report of one run on its way to the --report target.
class ReportDelivery {
 public:
  // Make the draft for the report to `target`, the value of --report: beside it when it is a
  // regular file or nothing yet, else in the temporary folder. An earlier report at a regular
  // file goes now: whatever ends the run, even a SIGKILL that leaves no time to write, it does
  // not leave another run's report behind.
  [[nodiscard]] static std::expected<ReportDelivery, RunError> prepare(std::string_view target);

  ReportDelivery(ReportDelivery&& other) noexcept;
  ReportDelivery& operator=(ReportDelivery&&) = delete;
  ReportDelivery(const ReportDelivery&) = delete;
  ReportDelivery& operator=(const ReportDelivery&) = delete;
  // Removes a draft that was not delivered.
  ~ReportDelivery();

  // Where R writes the report.
  [[nodiscard]] const std::string& draft() const { return draft_; }

  // Whether the report goes to our standard output (see goes_to_standard_output), R's own
  // output then going to standard error.
  [[nodiscard]] bool to_standard_output() const { return to_standard_output_; }

  // Deliver the report of the run that ended with `status` (see final_report, with `facts`),
  // on `console` when it goes to standard output.
  [[nodiscard]] std::expected<void, RunError> deliver(ExitStatus status, const RunFacts& facts, Console& console);

 private:
  ReportDelivery(std::string name, platform::OutputTarget target, std::string draft, bool to_standard_output)
      : name_(std::move(name)),
        target_(std::move(target)),
        draft_(std::move(draft)),
        to_standard_output_(to_standard_output) {}

  std::string name_;  // as the user wrote it
  platform::OutputTarget target_;
  std::string draft_;  // empty once delivered
  bool to_standard_output_;
};

}  // namespace corvel
