#include "driver/driver.hpp"
#include "platform/process_state.hpp"

int main(int argc, char** argv) {
  corvel::platform::init_process(argc, argv);
  corvel::platform::exit_process(corvel::run_and_report());
}
