#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/request.hpp"

namespace corvel {

// Where the run's CRAN packages come from, as R code.
struct CranSource {
  // The CRAN repository at `url`.
  CranSource(std::string_view url);  // NOLINT(google-explicit-constructor): a URL is the common case

  // R code that evaluates to the repositories: a string literal, or a variable that `setup` sets;
  // empty when the run leaves CRAN out.
  std::string code;
  // Statements of corvel's own R that must run before the first download.
  std::vector<std::string> setup;
  // Whether it serves binary packages under source package names, which R installs without
  // compiling.
  bool binary = false;
};

// No CRAN repository at all: the run installs from its other repositories alone.
[[nodiscard]] CranSource no_cran();

// A binary package service at `url`, which serves binaries only to downloads that say they
// come from R.
[[nodiscard]] CranSource binary_service(std::string_view url);

// The repositories that R's start-up files set (the repos option), with `fallback` in place of
// the "@CRAN@" placeholder or of an empty setting; without a fallback the placeholder is left
// out.
[[nodiscard]] CranSource configured_repositories(std::optional<std::string_view> fallback);

// The arguments that the install calls of one run share, written as R code once.
struct InstallArguments {
  // The repositories to install from, as the inside of an R c(...): the custom URL when there
  // is one, Bioconductor's repositories when asked for (an R call to remotes, which must be
  // loadable by then), then the CRAN source.
  std::string repositories;
  // The part of `repositories` that the --url repositories make, each followed by ", "; empty
  // without them.
  std::string custom;
  // The part of `repositories` that stands for CRAN: the CRAN source, with a lockfile's
  // repositories in its place or after it; R code for a list's items. Empty when the run leaves
  // CRAN out.
  std::string cran;
  // ", lib = ..." for the named library; empty without one.
  std::string lib;
  // The arguments that every install call takes alike (", Ncpus = N"); empty when none applies.
  // An option that changes how every install runs adds its argument here.
  std::string common;
  // ", keep_outputs = ..." for install.packages and update.packages in a quiet run; empty
  // otherwise.
  std::string outputs;
};

// The shared arguments of `request`'s installs from `cran`.
[[nodiscard]] InstallArguments install_arguments(const Request& request, const CranSource& cran);

}  // namespace corvel
