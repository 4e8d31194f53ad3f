#include "script/linux_binaries.hpp"

#include <algorithm>
#include <array>

#include "build_config.hpp"

namespace corvel {
namespace {

// Distributions whose releases share one row of the service's platforms.
enum class Family { ubuntu, debian, enterprise_linux, suse };

// os-release IDs (and ID_LIKE words) of each family.
struct FamilyId {
  std::string_view id;
  Family family;
};
constexpr std::array<FamilyId, 10> FAMILY_IDS = {{
    {"ubuntu", Family::ubuntu},
    {"debian", Family::debian},
    {"rhel", Family::enterprise_linux},
    {"centos", Family::enterprise_linux},
    {"rocky", Family::enterprise_linux},
    {"almalinux", Family::enterprise_linux},
    {"ol", Family::enterprise_linux},
    {"sles", Family::suse},
    {"opensuse-leap", Family::suse},
    {"suse", Family::suse},
}};

// The releases the service builds binaries for and its names for them. Ubuntu and Debian go
// by code name, the Red Hat family by major version, SUSE by VERSION_ID (15.5 for both
// openSUSE Leap 15.5 and SLES 15 SP5). From the service's own list of platforms (its
// /__api__/status): RHEL 7 and 8 binaries are under the CentOS names, and SLES 15 SP7 gets
// the 15.6 builds. Releases that the service still lists but that their vendors stopped
// supporting before 2024 (Ubuntu 16.04 and 18.04, openSUSE 42 and 15.1 to 15.3) are left out.
struct PlatformRow {
  Family family;
  std::string_view release;
  std::string_view platform;
};
constexpr std::array<PlatformRow, 15> PLATFORMS = {{
    {Family::ubuntu, "focal", "focal"},
    {Family::ubuntu, "jammy", "jammy"},
    {Family::ubuntu, "noble", "noble"},
    {Family::ubuntu, "resolute", "resolute"},
    {Family::debian, "bullseye", "bullseye"},
    {Family::debian, "bookworm", "bookworm"},
    {Family::debian, "trixie", "trixie"},
    {Family::enterprise_linux, "7", "centos7"},
    {Family::enterprise_linux, "8", "centos8"},
    {Family::enterprise_linux, "9", "rhel9"},
    {Family::enterprise_linux, "10", "rhel10"},
    {Family::suse, "15.4", "opensuse154"},
    {Family::suse, "15.5", "opensuse155"},
    {Family::suse, "15.6", "opensuse156"},
    {Family::suse, "15.7", "opensuse156"},
}};

constexpr std::string_view LINUX_PATH = "/__linux__/";
constexpr std::string_view LATEST_SNAPSHOT = "/latest";

const std::string EMPTY;

const std::string& value_of(const OsRelease& os_release, std::string_view key) {
  const auto found = os_release.find(key);
  return found == os_release.end() ? EMPTY : found->second;
}

// What names `family`'s release in `os_release`. Derivatives name the release they follow
// in UBUNTU_CODENAME (Linux Mint, Pop!_OS) or DEBIAN_CODENAME (LMDE); their own code name is
// not the service's.
std::string_view release_of(Family family, const OsRelease& os_release) {
  const auto first_of = [&](std::string_view preferred, std::string_view fallback) -> std::string_view {
    const std::string& value = value_of(os_release, preferred);
    return value.empty() ? value_of(os_release, fallback) : value;
  };
  switch (family) {
    case Family::ubuntu: return first_of("UBUNTU_CODENAME", "VERSION_CODENAME");
    case Family::debian: return first_of("DEBIAN_CODENAME", "VERSION_CODENAME");
    case Family::enterprise_linux: {
      const std::string_view version = value_of(os_release, "VERSION_ID");
      return version.substr(0, version.find('.'));
    }
    case Family::suse: return value_of(os_release, "VERSION_ID");
  }
  return {};
}

std::optional<std::string_view> platform_for_id(std::string_view id, const OsRelease& os_release) {
  const auto family = std::ranges::find(FAMILY_IDS, id, &FamilyId::id);
  if (family == FAMILY_IDS.end()) return std::nullopt;
  const std::string_view release = release_of(family->family, os_release);
  if (release.empty()) return std::nullopt;
  for (const PlatformRow& row : PLATFORMS)
    if (row.family == family->family && row.release == release) return row.platform;
  return std::nullopt;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_key_character(char c, bool first) {
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return letter || (!first && c >= '0' && c <= '9');
}

// The value of the shell word at the start of `rest`: quoted and bare pieces joined, up to
// the first blank outside quotes. Nothing when a quote is not closed or the word is followed
// by anything but blanks and a comment.
std::optional<std::string> shell_word(std::string_view rest) {
  std::string value;
  std::size_t i = 0;
  while (i < rest.size() && !is_blank(rest[i])) {
    const char c = rest[i++];
    if (c == '\'') {
      const std::size_t close = rest.find('\'', i);
      if (close == std::string_view::npos) return std::nullopt;
      value += rest.substr(i, close - i);
      i = close + 1;
    } else if (c == '"') {
      for (;;) {
        if (i >= rest.size()) return std::nullopt;
        const char q = rest[i++];
        if (q == '"') break;
        // Inside double quotes a backslash escapes only these; before anything else it stays.
        if (q == '\\' && i < rest.size() && std::string_view("$`\"\\").contains(rest[i]))
          value += rest[i++];
        else
          value += q;
      }
    } else if (c == '\\') {
      if (i < rest.size()) value += rest[i++];
    } else {
      value += c;
    }
  }
  while (i < rest.size() && is_blank(rest[i])) ++i;
  if (i < rest.size() && rest[i] != '#') return std::nullopt;
  return value;
}

std::string_view trim_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

OsRelease parse_os_release(std::string_view text) {
  OsRelease os_release;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    std::size_t key_end = 0;
    while (key_end < line.size() && is_key_character(line[key_end], key_end == 0)) ++key_end;
    if (key_end == 0 || key_end >= line.size() || line[key_end] != '=') continue;
    std::optional<std::string> value = shell_word(line.substr(key_end + 1));
    if (value) os_release.insert_or_assign(std::string(line.substr(0, key_end)), std::move(*value));
  }
  return os_release;
}

std::optional<std::string_view> binary_platform(const OsRelease& os_release) {
  if (const auto platform = platform_for_id(value_of(os_release, "ID"), os_release)) return platform;
  std::string_view like = value_of(os_release, "ID_LIKE");
  while (!like.empty()) {
    const std::size_t space = like.find(' ');
    const std::string_view id = like.substr(0, space);
    like = space == std::string_view::npos ? std::string_view() : like.substr(space + 1);
    if (const auto platform = platform_for_id(id, os_release)) return platform;
  }
  return std::nullopt;
}

std::optional<std::string_view> binary_platform_of(std::string_view os_release_text) {
  return binary_platform(parse_os_release(os_release_text));
}

std::string_view binary_repository_base(std::optional<std::string_view> override_value) {
  if (override_value && !override_value->empty()) return *override_value;
  return build::DEFAULT_BINARY_REPOSITORY;
}

std::string binary_repository_url(std::string_view base, std::string_view platform) {
  std::string url(trim_trailing_slashes(base));
  url += LINUX_PATH;
  url += platform;
  url += LATEST_SNAPSHOT;
  return url;
}

}  // namespace corvel
