#include "platform/process.hpp"

#include <algorithm>

namespace corvel::platform {

namespace {

bool same_name(std::string_view a, std::string_view b, EnvironmentNames names) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (names == EnvironmentNames::ignoring_ascii_case) {
      if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
      if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    }
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> merge_environment(std::span<const std::string_view> ours,
                                           std::span<const EnvironmentEntry> extra, EnvironmentNames names) {
  std::vector<std::string> merged;
  merged.reserve(ours.size() + extra.size());
  for (std::string_view entry : ours) {
    // Windows keeps per-drive folders in entries whose name starts with '=': the '=' after the
    // first character ends the name.
    const std::string_view name = entry.substr(0, entry.find('=', 1));
    const bool replaced =
        std::ranges::any_of(extra, [&](const EnvironmentEntry& added) { return same_name(name, added.name, names); });
    if (!replaced) merged.emplace_back(entry);
  }
  for (const EnvironmentEntry& added : extra)
    merged.push_back(std::string(added.name) + "=" + std::string(added.value));
  return merged;
}

SystemError program_not_found() { return SystemError::with_text(ErrorKind::NotFound, "program not found"); }

}  // namespace corvel::platform
