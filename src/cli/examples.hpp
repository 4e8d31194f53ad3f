#pragma once

#include <array>
#include <string_view>

namespace corvel {

// A command that shows one use of corvel, and what it does.
struct Example {
  std::string_view command;      // as typed at a shell
  std::string_view description;  // what it does, a phrase that starts in lower case
};

// The examples that the help, the manual page and the README's quick start show, in this order.
inline constexpr std::array EXAMPLES = {
    Example{"corvel -l ~/rlib dplyr ggplot2", "two CRAN packages, with their dependencies, into the library ~/rlib"},
    Example{"corvel --deps .", "what the project in this folder declares in its DESCRIPTION"},
    Example{"corvel --github owner/repo", "a package from GitHub (through the R package remotes)"},
    Example{"corvel --github owner/repo/pkg@v1.2.0", "the package in folder pkg of a GitHub repository, at tag v1.2.0"},
    Example{"corvel --binary dplyr ggplot2", "on Linux: prebuilt binaries for this distribution, no compiling"},
    Example{"corvel --lockfile renv.lock", "every package that an renv lockfile records, at its recorded version"},
    Example{"corvel dplyr@1.1.4", "exactly this version (from the repository's archive when it is an old one)"},
    Example{"corvel --country \"united kingdom\" data.table", "pick a mirror in the United Kingdom, then install"},
    Example{"corvel --url https://my.repo/ --update -j 4 mypkg tools2",
            "update everything from your own repository first, then install two packages, four at a time"},
    Example{"corvel --cran none --url https://my.repo/ mypkg", "from your own repository alone, leaving CRAN out"},
    Example{"corvel --print dplyr > install.R", "write the R code that would run to a file, and run nothing"},
};

}  // namespace corvel
