// Runs the stand-in Rscript through the platform layer with arguments given in hex (UTF-8),
// and prints how it went as the last line of standard output:
//
//   platform_probe run|capture [--with-inheritable-handle] HEX_ARG...
//
//   result status=N                              (run)
//   result status=N out=HEX err=HEX              (capture)
//   result error=DIAGNOSTIC_HEX                  (either, when the platform layer failed)
//
// --with-inheritable-handle opens an inheritable handle first and names it to the child in
// CORVEL_TEST_HANDLE, so the child can tell whether it was handed more than its streams.

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.hpp"
#include "platform/process.hpp"
#include "platform/process_state.hpp"
#include "platform/windows.hpp"
#include "r/r_ending.hpp"
#include "support/test_support.hpp"

namespace {

using namespace corvel::platform;

using corvel::test::to_hex;

std::string failure(const SystemError& error) { return "result error=" + to_hex(diagnostic_form(error)) + "\n"; }

}  // namespace

int main(int argc, char** argv) {
  (void)init_process(argc, argv);
  if (argc < 2) return 125;
  const std::string_view mode = argv[1];
  int first = 2;
  UniqueHandle extra;
  if (argc > 2 && std::string_view(argv[2]) == "--with-inheritable-handle") {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    extra.reset(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    auto value = std::to_wstring(reinterpret_cast<std::uintptr_t>(extra.get()));
    ::SetEnvironmentVariableW(L"CORVEL_TEST_HANDLE", value.c_str());
    first = 3;
  }
  std::vector<std::string> args;
  for (int i = first; i < argc; ++i) {
    auto arg = corvel::test::from_hex(argv[i]);
    if (!arg) return 125;
    args.push_back(std::move(*arg));
  }

  std::string result;
  if (mode == "run") {
    auto status = run_program("Rscript", args, corvel::R_ENDING);
    result = status ? "result status=" + std::to_string(*status) + "\n" : failure(status.error());
  } else if (mode == "capture") {
    auto run = run_program_captured("Rscript", args, corvel::R_ENDING);
    result = run ? "result status=" + std::to_string(run->status) + " out=" + to_hex(run->out) +
                       " err=" + to_hex(run->err) + "\n"
                 : failure(run.error());
  } else {
    return 125;
  }
  (void)write_stdout(result);
  exit_process(0);
}
