#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/request.hpp"

namespace corvel {

// What an renv lockfile records, in corvel's terms.
struct Lockfile {
  std::vector<Pin> pins;                    // packages from repositories, Bioconductor's among them
  std::vector<GitSource> git;               // packages from git, each at its recorded commit
  std::vector<std::string> bioc_packages;   // the packages among the pins that come from Bioconductor
  std::optional<std::string> bioc_version;  // the Bioconductor release recorded (Bioconductor.Version)
  std::vector<std::string> repositories;    // the URLs of R.Repositories, in order

  friend bool operator==(const Lockfile&, const Lockfile&) = default;
};

// The lockfile in `text` (renv.lock, JSON), or why it can't be used: not JSON, nested more
// than 64 levels deep, a key given twice, not an renv lockfile, a repository URL with a control
// character, a Bioconductor release that is not a version, or a package whose values corvel
// can't install safely (the package is named).
[[nodiscard]] std::expected<Lockfile, std::string> read_lockfile(std::string_view text);

}  // namespace corvel
