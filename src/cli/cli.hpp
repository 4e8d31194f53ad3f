#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvel {

// The parsed command line; made once per run and only read afterwards.
struct Cli {
  std::vector<std::string> packages;
  std::optional<std::string> country;
  std::optional<std::string> library;
  std::vector<std::string> github;
  std::vector<std::string> gitlab;
  std::vector<std::string> bitbucket;
  std::vector<std::string> codeberg;
  std::optional<std::string> url;
  bool update = false;
  std::optional<unsigned> jobs;  // parallel package installs, 1 to 1024
  bool skip_installed = false;   // leave requested CRAN packages that are already installed
  bool print = false;            // print the R expression instead of running it

  friend bool operator==(const Cli&, const Cli&) = default;
};

}  // namespace corvel
