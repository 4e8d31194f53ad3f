// Starts one program with a command line given in hex, and saves its full 32-bit exit code,
// which a POSIX parent of wine only sees cut to 8 bits.
//
//   launch STATUS_FILE [--cd DIR] [--set NAME HEX_VALUE]... [--no-stdin] [--no-stdout]
//          [--no-stderr] HEX_COMMAND_LINE
//
// HEX_COMMAND_LINE is the UTF-16LE command line, so that it may hold what UTF-8 can't, such as
// a lone surrogate; its first word names the program. "@FILE" in its place reads it from FILE,
// for a command line longer than our own may be. HEX_VALUE is UTF-8. The child gets our
// standard streams, or none where --no-* says so. The exit code is written to STATUS_FILE in
// decimal. Our own exit code is 0, or 125 when the program could not be started.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/windows.hpp"
#include "support/test_support.hpp"

namespace {

using corvel::platform::UniqueHandle;

std::wstring utf16le(const std::string& bytes) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(
        static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return text;
}

// An inheritable copy of our standard handle `which`, or nothing.
UniqueHandle inheritable(DWORD which) {
  HANDLE copy = nullptr;
  HANDLE handle = ::GetStdHandle(which);
  if (!UniqueHandle::is_valid(handle) ||
      !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return UniqueHandle(copy);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 125;
  const std::string status_file = argv[1];
  std::wstring directory;
  bool streams[3] = {true, true, true};
  int i = 2;
  for (; i < argc - 1; ++i) {
    std::string_view option = argv[i];
    if (option == "--cd") {
      directory = *corvel::platform::wtf8_to_wide(argv[++i]);
    } else if (option == "--set" && i + 2 < argc - 1) {
      auto name = corvel::platform::wtf8_to_wide(argv[i + 1]);
      auto bytes = corvel::test::from_hex(argv[i + 2]);
      if (!bytes) return 125;
      auto value = corvel::platform::wtf8_to_wide(*bytes);
      ::SetEnvironmentVariableW(name->c_str(), value->c_str());
      i += 2;
    } else if (option == "--no-stdin") {
      streams[0] = false;
    } else if (option == "--no-stdout") {
      streams[1] = false;
    } else if (option == "--no-stderr") {
      streams[2] = false;
    } else {
      return 125;
    }
  }
  std::string hex_command_line = argv[i];
  if (hex_command_line.starts_with('@')) {
    std::ifstream in(hex_command_line.substr(1), std::ios::binary);
    hex_command_line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto command_line_bytes = corvel::test::from_hex(hex_command_line);
  if (!command_line_bytes) return 125;
  std::wstring command_line = utf16le(*command_line_bytes);

  UniqueHandle input = streams[0] ? inheritable(STD_INPUT_HANDLE) : UniqueHandle();
  UniqueHandle output = streams[1] ? inheritable(STD_OUTPUT_HANDLE) : UniqueHandle();
  UniqueHandle error = streams[2] ? inheritable(STD_ERROR_HANDLE) : UniqueHandle();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = error.get();
  PROCESS_INFORMATION info{};
  // A console of its own, but no window: the program and its children share it, as they
  // would share a user's console, and no new console is made for each of them.
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &info)) {
    std::fprintf(stderr, "launch: CreateProcessW failed with error %lu\n", ::GetLastError());
    return 125;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  input.reset();
  output.reset();
  error.reset();
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  std::ofstream(status_file) << code;
  return 0;
}
