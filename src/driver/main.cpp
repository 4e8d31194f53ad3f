#include "driver/driver.hpp"
#include "driver/system_console.hpp"
#include "platform/process_state.hpp"

// The process ends here and nowhere else.
int main(int argc, char** argv) {
  const std::vector<std::string> words = corvel::platform::init_process(argc, argv);
  corvel::SystemConsole console;
  corvel::InstalledR r;
  corvel::platform::exit_process(corvel::run_and_report(words, console, r));
}
