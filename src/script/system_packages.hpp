#pragma once

// System packages that R packages need on Linux: which package manager a distribution has, and
// how the binary service's system-requirements API names the distribution and its release.
// Pure functions: reading /etc/os-release and asking who runs corvel are the caller's work.

#include <optional>
#include <string>
#include <string_view>

#include "script/linux_binaries.hpp"

namespace corvel {

// What the run's lookup of system requirements needs to know about this system.
struct SystemSetup {
  bool install = false;      // --sysreqs-install: run the package manager, not only print its command
  bool superuser = false;    // corvel runs as root, who alone may run the package manager
  std::string manager;       // "apt-get", "dnf" or "zypper"; empty for a distribution corvel knows none of
  std::string distribution;  // the service's name of the distribution ("ubuntu", "redhat"); empty when none
  std::string release;       // the service's name of the release ("22.04", "9"); empty with no distribution
  std::string system;        // the distribution as the messages name it: PRETTY_NAME, or a general name

  friend bool operator==(const SystemSetup&, const SystemSetup&) = default;
};

// The package manager, service names and display name of the distribution that `os_release`
// describes (its ID, else the first of its ID_LIKE that corvel knows); `install` and
// `superuser` are left false.
[[nodiscard]] SystemSetup system_setup(const OsRelease& os_release);

}  // namespace corvel
