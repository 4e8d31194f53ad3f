#include "driver/output.hpp"

#include <string>

#include "driver/run_error.hpp"
#include "platform/console.hpp"

namespace corvel {

void print_out(std::string_view text) {
  auto written = platform::write_stdout(text);
  if (!written) {
    fail_internal("failed printing to stdout: " + diagnostic_form(RunError::system(written.error())));
  }
}

void fail_internal(std::string_view what) {
  platform::write_stderr(std::string(what) + "\n");
  platform::exit_process(INTERNAL_FAILURE_STATUS);
}

}  // namespace corvel
