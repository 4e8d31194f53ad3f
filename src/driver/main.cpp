#include "base/console.hpp"
#include "driver/driver.hpp"
#include "platform/process_state.hpp"

// The process ends here and nowhere else.
int main(int argc, char** argv) {
  const std::vector<std::string> words = corvel::platform::init_process(argc, argv);
  corvel::SystemConsole console;
  corvel::InstalledR r;
  const corvel::ExitStatus status = corvel::run_and_report(words, console, r);
  // What is left of the last line printed goes out before the process ends (failures ignored).
  (void)console.flush();
  corvel::platform::exit_process(status);
}
