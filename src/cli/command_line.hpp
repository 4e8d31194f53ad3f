#pragma once

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/exit_status.hpp"
#include "build_config.hpp"
#include "cli/request.hpp"

namespace corvel {

// The command's name and version, as the version line shows them.
inline constexpr std::string_view PROGRAM_NAME = "corvel";
inline constexpr std::string_view PROGRAM_VERSION = build::VERSION;

// The environment variable that replaces the default CRAN repository, as --cran does.
inline constexpr std::string_view CRAN_VARIABLE = "CORVEL_CRAN";
// The value of --cran (and of CRAN_VARIABLE) that leaves CRAN out.
inline constexpr std::string_view NO_CRAN = "none";

// A command line that ends the process at once: help, version, or a refusal.
struct ParseExit {
  ExitStatus status = SUCCESS_STATUS;
  std::string out;  // for standard output
  std::string err;  // for standard error

  friend bool operator==(const ParseExit&, const ParseExit&) = default;
};

// What the help says the command does, after its usage line.
inline constexpr std::string_view ABOUT =
    "A lightweight CLI wrapper around Rscript for installing R packages from CRAN or elsewhere";

// What an option's value names, which the shell completions offer.
enum class ValueKind {
  text,     // anything: nothing is offered
  folder,   // a folder
  file,     // a file, found through folders
  country,  // a country of R's list of CRAN mirrors
};

// One example of a whole command line, as the manual page and the README show it.
struct Example {
  std::string_view what;     // what it does, as a sentence without its full stop
  std::string_view command;  // the command as typed in a POSIX shell
};

// The examples, in the order the manual page and the README's quick start show them.
inline constexpr std::array<Example, 9> EXAMPLES{{
    {"Two CRAN packages, with their dependencies, into the library ~/rlib", "corvel -l ~/rlib dplyr ggplot2"},
    {"What the project in this folder declares in its DESCRIPTION", "corvel --deps ."},
    {"The package in folder pkg of a GitHub repository, at tag v1.2.0", "corvel --github owner/repo/pkg@v1.2.0"},
    {"On Linux, prebuilt binaries for this distribution, no compiling", "corvel --binary dplyr ggplot2"},
    {"Every package that an renv lockfile records, at its recorded version", "corvel --lockfile renv.lock"},
    {"Exactly this version, from the repository's archive when it is an old one", "corvel dplyr@1.1.4"},
    {"From a CRAN mirror in the United Kingdom", "corvel --country \"united kingdom\" data.table"},
    {"From your own repository alone, leaving CRAN out", "corvel --cran none --url https://my.repo.example/ mypkg"},
    {"Show the R code that would run, and run nothing", "corvel --print dplyr"},
}};

// One option as the help, the manual page and the shell completions describe it.
struct OptionDoc {
  std::string_view short_name;  // "-c", or empty
  std::string_view long_name;   // "--country"
  std::string_view value_name;  // "COUNTRY"; empty for a switch
  std::string_view help;        // the help's one line
  ValueKind value_kind = ValueKind::text;
  bool repeatable = false;     // may be given more than once
  std::string_view excludes;   // the long names of options it can't be given with, comma-separated
  std::string_view only_with;  // the long name of the option without which it means nothing
};

// The package words, as the help describes them.
inline constexpr std::string_view PACKAGES_NAME = "PACKAGES";
inline constexpr std::string_view PACKAGES_HELP =
    "Packages to install, in order: NAME, NAME@VERSION, or a local .tar.gz, .tgz or .zip file or package folder";

// Every option in the order the help lists them, the standard help and version switches last.
[[nodiscard]] std::vector<OptionDoc> option_docs();

// Read `words` (the program path first) into a Request, or into the text and status to end
// with. `cran_variable` is the value of CRAN_VARIABLE, if set: the CRAN repository when
// --cran is not given.
[[nodiscard]] std::variant<Request, ParseExit> parse_words(
    const std::vector<std::string>& words, std::optional<std::string_view> cran_variable = std::nullopt);

}  // namespace corvel
