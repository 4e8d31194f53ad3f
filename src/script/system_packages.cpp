#include "script/system_packages.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>
#include <vector>

#include "text/unicode.hpp"

namespace corvel {
namespace {

// The package managers corvel runs, each with the os-release IDs (and ID_LIKE words) of the
// distributions that have it.
struct ManagerId {
  std::string_view id;
  std::string_view manager;
};
constexpr std::array<ManagerId, 17> MANAGERS = {{
    {"debian", "apt-get"},
    {"ubuntu", "apt-get"},
    {"rhel", "dnf"},
    {"centos", "dnf"},
    {"fedora", "dnf"},
    {"rocky", "dnf"},
    {"almalinux", "dnf"},
    {"ol", "dnf"},
    {"amzn", "dnf"},
    {"suse", "zypper"},
    {"sles", "zypper"},
    {"sled", "zypper"},
    {"opensuse", "zypper"},
    {"opensuse-leap", "zypper"},
    {"opensuse-tumbleweed", "zypper"},
    {"opensuse-slowroll", "zypper"},
    {"sl-micro", "zypper"},
}};

// Derivatives name the Ubuntu or Debian release they follow by its code name alone
// (UBUNTU_CODENAME, DEBIAN_CODENAME); the service names releases by number.
struct CodeName {
  std::string_view code_name;
  std::string_view release;
};
constexpr std::array<CodeName, 4> UBUNTU_RELEASES = {{
    {"focal", "20.04"},
    {"jammy", "22.04"},
    {"noble", "24.04"},
    {"resolute", "26.04"},
}};
constexpr std::array<CodeName, 3> DEBIAN_RELEASES = {{
    {"bullseye", "11"},
    {"bookworm", "12"},
    {"trixie", "13"},
}};

// The major releases of the Red Hat family that the service knows; Amazon Linux and Fedora,
// which also say they are like it, number theirs otherwise.
constexpr std::array<std::string_view, 4> ENTERPRISE_RELEASES = {"7", "8", "9", "10"};

constexpr std::string_view UNKNOWN_SYSTEM = "this Linux distribution";

const std::string EMPTY;

const std::string& value_of(const OsRelease& os_release, std::string_view key) {
  const auto found = os_release.find(key);
  return found == os_release.end() ? EMPTY : found->second;
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(
                              text, [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view release_of_code_name(std::string_view code_name, const auto& table) {
  const auto row = std::ranges::find(table, code_name, &CodeName::code_name);
  return row == table.end() ? std::string_view() : row->release;
}

// The value of `preferred` in `os_release`, or of `fallback` where that is empty.
const std::string& first_of(const OsRelease& os_release, std::string_view preferred, std::string_view fallback) {
  const std::string& value = value_of(os_release, preferred);
  return value.empty() ? value_of(os_release, fallback) : value;
}

// Whether `version` numbers an Ubuntu long-term release: April of an even year, "24.04".
bool is_ubuntu_lts(std::string_view version) {
  return version.size() == 5 && is_digits(version.substr(0, 2)) && (version[1] - '0') % 2 == 0 &&
         version.substr(2) == ".04";
}

// The service's distribution and release for `id`, the os-release ID or an ID_LIKE word of
// `os_release`; nothing when the service knows no such system. A derivative names the release
// it follows by code name (UBUNTU_CODENAME, DEBIAN_CODENAME, else its VERSION_CODENAME).
std::optional<std::pair<std::string, std::string>> service_names(std::string_view id, const OsRelease& os_release) {
  const bool own = value_of(os_release, "ID") == id;
  const std::string& version = value_of(os_release, "VERSION_ID");
  const std::string_view major = std::string_view(version).substr(0, version.find('.'));
  auto named = [](std::string_view distribution,
                  std::string_view release) -> std::optional<std::pair<std::string, std::string>> {
    if (release.empty()) return std::nullopt;
    return std::pair{std::string(distribution), std::string(release)};
  };
  if (id == "ubuntu") {
    if (own && is_ubuntu_lts(version)) return named("ubuntu", version);
    return named("ubuntu",
                 release_of_code_name(first_of(os_release, "UBUNTU_CODENAME", "VERSION_CODENAME"), UBUNTU_RELEASES));
  }
  if (id == "debian") {
    if (own && is_digits(version)) return named("debian", version);
    return named("debian",
                 release_of_code_name(first_of(os_release, "DEBIAN_CODENAME", "VERSION_CODENAME"), DEBIAN_RELEASES));
  }
  const bool enterprise_release = std::ranges::find(ENTERPRISE_RELEASES, major) != ENTERPRISE_RELEASES.end();
  if (id == "rocky" && enterprise_release) return named("rockylinux", major);
  if (id == "centos" && own && major == "7") return named("centos", major);
  if ((id == "rhel" || id == "centos" || id == "almalinux" || id == "ol") && enterprise_release)
    return named("redhat", major);
  if (id == "opensuse-leap" && version.starts_with("15.")) return named("opensuse", version);
  if (id == "sles" && version.starts_with("15.")) return named("sle", version);
  return std::nullopt;
}

}  // namespace

SystemSetup system_setup(const OsRelease& os_release) {
  SystemSetup setup;
  const std::string& pretty = value_of(os_release, "PRETTY_NAME");
  setup.system = !pretty.empty() && text::is_valid_utf8(pretty) ? pretty : std::string(UNKNOWN_SYSTEM);
  // The ID first, then each ID_LIKE word: the first that corvel knows names the manager, the
  // first that the service knows its names.
  std::vector<std::string_view> ids{value_of(os_release, "ID")};
  for (std::string_view like = value_of(os_release, "ID_LIKE"); !like.empty();) {
    const std::size_t space = like.find(' ');
    if (space != 0) ids.push_back(like.substr(0, space));
    like = space == std::string_view::npos ? std::string_view() : like.substr(space + 1);
  }
  for (std::string_view id : ids) {
    if (setup.manager.empty()) {
      const auto row = std::ranges::find(MANAGERS, id, &ManagerId::id);
      if (row != MANAGERS.end()) setup.manager = row->manager;
    }
    if (setup.distribution.empty()) {
      if (auto names = service_names(id, os_release)) std::tie(setup.distribution, setup.release) = *names;
    }
  }
  return setup;
}

}  // namespace corvel
