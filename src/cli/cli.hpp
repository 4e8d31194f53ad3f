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

  friend bool operator==(const Cli&, const Cli&) = default;
};

}  // namespace corvel
