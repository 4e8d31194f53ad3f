#pragma once

#include <string>
#include <string_view>

#include "cli/request.hpp"

namespace corvel {

// The arguments that the install calls of one run share, written as R code once.
struct InstallArguments {
  // The repositories to install from, as the inside of an R c(...): the custom URL when there
  // is one, Bioconductor's repositories when asked for (an R call to remotes, which must be
  // loadable by then), then the CRAN repository.
  std::string repositories;
  // ", lib = ..." for the named library; empty without one.
  std::string lib;
  // The arguments that every install call takes alike (", Ncpus = N"); empty when none applies.
  // An option that changes how every install runs adds its argument here.
  std::string common;
};

// The shared arguments of `request`'s installs, with `repository` as the CRAN repository.
[[nodiscard]] InstallArguments install_arguments(const Request& request, std::string_view repository);

}  // namespace corvel
