#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "platform/console.hpp"
#include "platform/windows.hpp"

namespace corvel::platform {
namespace {

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && ::GetConsoleMode(handle, &mode) != 0;
}

// UTF-8 `bytes` as UTF-16, each invalid sequence shown as U+FFFD.
std::wstring utf8_to_wide_lossy(std::string_view bytes) {
  if (bytes.empty()) return {};
  int size = static_cast<int>(bytes.size());
  int length = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, wide.data(), length);
  return wide;
}

// A console shows text as UTF-16 whatever its code page, so Zürich looks right everywhere.
std::expected<void, SystemError> write_console(HANDLE console, std::string_view bytes) {
  // Some consoles refuse very large writes; write in pieces that keep surrogate pairs whole.
  constexpr std::size_t MAX_PIECE = 8192;
  std::wstring wide = utf8_to_wide_lossy(bytes);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    std::size_t piece = std::min(rest.size(), MAX_PIECE);
    if (piece < rest.size() && rest[piece - 1] >= 0xD800 && rest[piece - 1] <= 0xDBFF) --piece;
    DWORD written = 0;
    if (!::WriteConsoleW(console, rest.data(), static_cast<DWORD>(piece), &written, nullptr))
      return std::unexpected(last_os_error());
    if (written == 0) return std::unexpected(write_zero_error());
    rest.remove_prefix(written);
  }
  return {};
}

// Files and pipes get the UTF-8 bytes as they are.
std::expected<void, SystemError> write_file(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) return std::unexpected(last_os_error());
    if (written == 0) return std::unexpected(write_zero_error());
    bytes.remove_prefix(written);
  }
  return {};
}

std::expected<void, SystemError> write_standard(DWORD which, std::string_view bytes) {
  HANDLE handle = standard_handle(which);
  if (handle == nullptr) return {};  // no stream at all: the text goes nowhere, without error
  return is_console(handle) ? write_console(handle, bytes) : write_file(handle, bytes);
}

// Finish a line read from a console: a CR LF line end becomes a line feed, and a line that
// begins with Ctrl+Z is the end of input, as the C runtime reads it.
std::string console_line(std::wstring_view wide) {
  if (!wide.empty() && wide.front() == L'\x1a') return std::string();
  std::string line = wide_to_wtf8(wide);
  if (line.ends_with("\r\n")) line.erase(line.size() - 2, 1);
  return line;
}

std::expected<std::string, SystemError> read_console_line(HANDLE console) {
  // Console input arrives a line or more at a time; keep whatever follows the first line.
  static std::wstring pending;
  while (true) {
    std::size_t line_end = pending.find(L'\n');
    if (line_end != std::wstring::npos) {
      std::wstring line = pending.substr(0, line_end + 1);
      pending.erase(0, line_end + 1);
      return console_line(line);
    }
    std::array<wchar_t, 1024> buffer{};
    DWORD count = 0;
    if (!::ReadConsoleW(console, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr))
      return std::unexpected(last_os_error());
    if (count == 0) return console_line(std::exchange(pending, {}));
    pending.append(buffer.data(), count);
  }
}

// Read one line from `file` (a pipe or a file) a byte at a time: whatever follows the line
// stays in the stream for R to read.
std::expected<std::string, SystemError> read_file_line(HANDLE file) {
  std::string line;
  char byte = 0;
  while (line.empty() || line.back() != '\n') {
    DWORD count = 0;
    if (!::ReadFile(file, &byte, 1, &count, nullptr)) {
      // The writer of a pipe has gone: that is the end of input.
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;
      return std::unexpected(last_os_error());
    }
    if (count == 0) break;
    line.push_back(byte);
  }
  return line;
}

// Whether pipe `handle` is the input side of an MSYS or Cygwin pseudo-terminal (mintty and
// the like), which is recognised by the name of the pipe.
bool is_pty_pipe(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_PIPE) return false;
  constexpr std::size_t NAME_CAPACITY = 1024;
  struct {
    FILE_NAME_INFO info;
    std::array<wchar_t, NAME_CAPACITY> more;
  } name{};
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, &name, sizeof name)) return false;
  std::wstring_view pipe_name(name.info.FileName, name.info.FileNameLength / sizeof(wchar_t));
  return is_pty_input_pipe_name(wide_to_wtf8(pipe_name));
}

}  // namespace

bool stdin_is_terminal() {
  HANDLE input = standard_handle(STD_INPUT_HANDLE);
  return input != nullptr && (is_console(input) || is_pty_pipe(input));
}

namespace {

bool output_is_terminal(DWORD which) {
  HANDLE output = standard_handle(which);
  if (output == nullptr) return false;
  if (is_console(output)) return true;
  // An MSYS or Cygwin terminal writes through a pipe too; with its input a pseudo-terminal, a
  // pipe for output is taken for the terminal's own, and only a file counts as redirected.
  return ::GetFileType(output) == FILE_TYPE_PIPE && stdin_is_terminal();
}

}  // namespace

bool stdout_is_terminal() { return output_is_terminal(STD_OUTPUT_HANDLE); }

bool stderr_is_terminal() { return output_is_terminal(STD_ERROR_HANDLE); }

std::expected<void, SystemError> write_stdout(std::string_view bytes) {
  return write_standard(STD_OUTPUT_HANDLE, bytes);
}

void write_stderr(std::string_view text) { (void)write_standard(STD_ERROR_HANDLE, text); }

std::expected<std::string, SystemError> read_stdin_line() {
  HANDLE input = standard_handle(STD_INPUT_HANDLE);
  if (input == nullptr) return std::string();
  return is_console(input) ? read_console_line(input) : read_file_line(input);
}

}  // namespace corvel::platform
