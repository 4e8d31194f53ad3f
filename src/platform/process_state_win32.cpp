#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>

#include "platform/process_state.hpp"
#include "platform/windows.hpp"

namespace corvel::platform {
namespace {

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

}  // namespace

std::vector<std::string> init_process(int /*argc*/, char** /*argv*/) {
  // The C runtime's text mode would write CR LF for every line feed; lines end in a line
  // feed alone, as on every other platform. A stream without a handle has no usable file
  // descriptor, and the runtime may end the process when given one.
  if (standard_handle(STD_OUTPUT_HANDLE) != nullptr) _setmode(_fileno(stdout), _O_BINARY);
  if (standard_handle(STD_ERROR_HANDLE) != nullptr) _setmode(_fileno(stderr), _O_BINARY);

  // main's narrow arguments went through the ANSI code page and lost what it can't show.
  int count = 0;
  std::unique_ptr<LPWSTR, LocalFreeDeleter> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> words;
  if (!argv) return words;
  words.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) words.push_back(wide_to_wtf8(argv.get()[i]));
  return words;
}

void exit_process(ExitStatus code) {
  std::fflush(nullptr);
  // ExitProcess takes the full 32-bit code; the C runtime's exit would too, but only through
  // an int.
  ::ExitProcess(code);
}

bool is_superuser() { return false; }

}  // namespace corvel::platform
