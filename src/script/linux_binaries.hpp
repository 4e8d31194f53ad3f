#pragma once

// Linux binary packages from a Posit Package Manager instance: which of its platforms the
// running distribution is, the repository URL for it, and the R that makes the service see R.
// Pure functions: reading /etc/os-release and the environment is the caller's work.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvel {

// The environment variable that replaces the build's base URL of the binary service.
inline constexpr std::string_view BINARY_REPOSITORY_VARIABLE = "CORVEL_BINARY_REPOSITORY";

// Where a Linux distribution describes itself: the first of these that can be read.
inline constexpr std::array<std::string_view, 2> OS_RELEASE_PATHS = {"/etc/os-release", "/usr/lib/os-release"};

// The assignments of an os-release file, keys to unquoted values.
using OsRelease = std::map<std::string, std::string, std::less<>>;

// The KEY=value lines of `text`, read as a shell would read the assignments: values in double
// or single quotes or bare, with backslash escapes; the last assignment of a key wins. Blank
// lines, comments and lines that are no assignment (garbage, an unclosed quote) are skipped.
[[nodiscard]] OsRelease parse_os_release(std::string_view text);

// The binary service's name for the distribution that `os_release` describes (its ID, else
// the first of its ID_LIKE that has a row, with VERSION_ID or the release's code name), or
// nothing when the service builds no binaries for it.
[[nodiscard]] std::optional<std::string_view> binary_platform(const OsRelease& os_release);

// The platform name for the os-release file holding `text`.
[[nodiscard]] std::optional<std::string_view> binary_platform_of(std::string_view os_release_text);

// The service's base URL: `override_value` (the environment variable's value) when it is set
// and not empty, else the build's default.
[[nodiscard]] std::string_view binary_repository_base(std::optional<std::string_view> override_value);

// The repository of `platform`'s binaries under `base`: <base>/__linux__/<platform>/latest,
// whether `base` ends in slashes or not.
[[nodiscard]] std::string binary_repository_url(std::string_view base, std::string_view platform);

}  // namespace corvel
