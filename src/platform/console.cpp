#include "platform/console.hpp"

#include <utility>

#include "platform/stdout_raw.hpp"

namespace corvel::platform {
namespace {

// Bytes written to standard output but not yet passed to the OS: at most one partial line.
std::string& pending_stdout() {
  static std::string pending;
  return pending;
}

}  // namespace

std::expected<void, SystemError> write_stdout(std::string_view text) {
  std::string& pending = pending_stdout();
  pending.append(text);
  std::size_t line_end = pending.rfind('\n');
  if (line_end == std::string::npos) return {};
  std::string complete = pending.substr(0, line_end + 1);
  pending.erase(0, line_end + 1);
  return write_stdout_unbuffered(complete);
}

std::expected<void, SystemError> flush_stdout() {
  std::string pending = std::exchange(pending_stdout(), {});
  if (pending.empty()) return {};
  return write_stdout_unbuffered(pending);
}

}  // namespace corvel::platform
