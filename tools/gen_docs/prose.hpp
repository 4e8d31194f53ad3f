// The wording of corvel's documentation that --help has no room for, written once: gen_docs puts
// it into the manual page and the README alike. The texts use two marks of Markdown, which the
// manual page renders its own way: `code` for what is typed or printed, and [text](target) for
// a link of the README (the manual page shows the text alone). A paragraph is one string; the
// writers wrap it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/exit_status.hpp"

namespace docs {

// What corvel is, the README's opening and the start of the manual page's DESCRIPTION.
inline constexpr std::string_view INTRO =
    "corvel installs R packages from the command line: CRAN packages (from the default repository or a mirror "
    "picked by country or city), exact versions, local package files, packages from GitHub, GitLab, Bitbucket, "
    "Codeberg or any git server, Bioconductor packages, a project's dependencies and renv lockfiles. R does all "
    "the package work and prints its own progress; corvel checks at the end that everything asked for is "
    "installed, and ends with R's exit status. Linux, macOS and Windows.";

// How a run works, the README's "How it works" and the rest of the DESCRIPTION.
inline const std::vector<std::string_view> HOW_IT_WORKS = {
    "From its command line corvel writes the R statements of one run and starts `Rscript` with them, handing R "
    "its own standard input, output and error, so that R prints its own progress; then it ends with R's exit "
    "status. corvel's own R code (`src/r/*.R`, built into the program) travels to R with each run: it sets up "
    "the library, looks before anything is downloaded for what would surely fail, and after the installs "
    "checks that every requested package is wholly installed in the target library, at the version asked for, "
    "and that each binary it installed loads (the "
    "[installed-check](#libraries-repositories-and-the-installed-check)), so that a failed install never "
    "ends with status 0; then it prints the [summary](#the-summary-the-report-and---quiet).",
    "The corvel program does no package work itself. Every file is written by R: the packages, the report "
    "(which corvel then puts where `--report` says), the [download cache](#the-download-cache) of `--binary` "
    "runs (the only state kept between runs), and on Windows the short-lived markers of the installed-check. "
    "corvel "
    "finds `Rscript` on the program search path (`PATH`); on Windows, where R's installer does not put it "
    "there, also where the installer records R.",
};

// The rules of the command line that come before the options' own, as their first words; the
// rest of the rules is read off the option table.
inline constexpr std::string_view VALUE_RULE =
    "An option's value is the next word, whatever it looks like, or is joined to it (`--library=LIB`, "
    "`-lLIB`, `-j4`).";
inline constexpr std::string_view REFUSAL_RULE =
    "After `--`, every word is a package word. A refused command line prints the reason and the usage on "
    "standard error and ends with status 2, before R is started; a misspelt long option gets the closest one "
    "as a hint (`--libary` gives \"hint: did you mean --library?\").";

inline constexpr std::string_view GIT_SOURCE_DETAIL =
    "The value names the repository, then any folders inside it that hold the package, then an optional "
    "tag, branch or commit: `owner/repo`, `owner/repo/pkg`, `owner/repo@v1.2.0`. OWNER, REPO and each SUBDIR "
    "hold only ASCII letters, digits, `.`, `_` and `-`; REF follows git's rules for ref names, with the same "
    "characters and `/`. Anything else is refused, since remotes hands these values to git through the "
    "shell. The package is installed with `remotes::install_git`, and remotes itself is installed first, "
    "into a library of corvel's own, when it is missing.";

// The longer wording of an option, by its long name; an option without one shows its help line.
inline const std::map<std::string_view, std::string_view> DETAILS{
    {"--country",
     "corvel asks R for its list of CRAN mirrors, ranks them by a case-insensitive match on name, country and "
     "city (then a fuzzy match for near misses), and lists up to ten. On a terminal it asks for a number, "
     "Enter taking the first; otherwise, or when one mirror matches, it takes the first. Only https mirrors "
     "are offered. A text equal to a mirror's name, country or city, or a common name of its country (United "
     "Kingdom, United States, South Korea, ...), ranks above partial and fuzzy matches; when the mirrors it "
     "names all serve plain http, that is an error."},
    {"--library",
     "A library that does not exist yet is created, with its parents; an empty or all-white-space value is "
     "refused. Without it, the installs go to R's first library when that is writable, else to the personal "
     "library (`R_LIBS_USER`), which is created when missing."},
    {"--github", GIT_SOURCE_DETAIL},
    {"--gitlab", GIT_SOURCE_DETAIL},
    {"--bitbucket", GIT_SOURCE_DETAIL},
    {"--codeberg", GIT_SOURCE_DETAIL},
    {"--url",
     "Every `--url` is used, in the order given, ahead of the CRAN repository (the default one or the one "
     "`--cran` names, the mirror chosen with `--country`, the binary service with `--binary`, or R's own with "
     "`--r-repos`). A repository URL, here and with `--cran`, is an http, https or file URL of the "
     "repository's root: `notaurl` is refused, a local folder is written as `file:///srv/cran`, and a URL of "
     "the repository's own `src/contrib`, `bin/windows` or `bin/macosx` folder is refused with the root to "
     "write instead."},
    {"--cran",
     "The repository stands wherever the default one would: alone, in place of R's `@CRAN@` placeholder with "
     "`--r-repos`, and for the remotes bootstrap; `CORVEL_CRAN` sets it for every run. With `none` the "
     "run installs from its `--url`, `--bioc` or `--r-repos` repositories alone, so that behind a firewall "
     "or offline R neither warns that it cannot reach CRAN nor waits for a time-out; a lockfile's "
     "repositories are left out too, and without any other repository the command line is refused."},
    {"--binary",
     "On Linux the CRAN repository becomes the binary package service's repository for this distribution "
     "(read from `/etc/os-release`), and every download tells the service which R asks. A distribution the "
     "service builds nothing for gets a warning and the source repository. The packages named on the command "
     "line, with their dependencies, are fetched all at once and installed by corvel's R, binaries without "
     "starting R CMD INSTALL, as many at a time as there are cores (see "
     "[Binary installs at network speed](#binary-installs-at-network-speed))."},
    {"--sysreqs",
     "Before anything is installed, the binary package service among the run's repositories (`--binary`, or a "
     "`__linux__` URL) is asked which system packages the requested packages and their hard dependencies need "
     "on this distribution (read from `/etc/os-release`), and corvel prints them with the `apt-get`, `dnf` or "
     "`zypper` command that installs them; without a service it prints each package's `SystemRequirements` "
     "field. Then the run goes on as usual. On Windows and macOS it is a warning; see "
     "[System requirements](#system-requirements)."},
    {"--sysreqs-install",
     "As `--sysreqs`, and then, as root, runs that command before anything else is installed; when the package "
     "manager fails, the run ends with status 1 after its own message. Not as root, the run ends with status 2 "
     "before anything is installed, naming the command to run as root; corvel never asks for a password."},
    {"--r-repos",
     "The `repos` option as R's start-up files (`Rprofile.site`, `.Rprofile`) leave it takes the place of the "
     "default CRAN repository; its `@CRAN@` placeholder, or an empty setting, becomes the default one."},
    {"--deps",
     "DIR is a project's folder or its `DESCRIPTION` file, which stands for the folder that holds it; a folder "
     "that does not exist is refused (\"no such folder\")."},
    {"--jobs",
     "Passed to R as `Ncpus`, to `install.packages`, `update.packages` and the dependencies of each git "
     "install. The packages that a `--binary` run installs by name go up to N at a time, and without `--jobs` "
     "as many as the machine has cores (`parallel::detectCores()`); `-j 1` installs them one at a time. Plain "
     "digits only: `0`, `+2`, `2.0` and ` 2` are refused."},
    {"--no-cache",
     "The run neither takes package files or repository indexes from the download cache nor keeps any there: "
     "every file is fetched anew, and the cache folder is not touched. See "
     "[The download cache](#the-download-cache)."},
    {"--skip-installed",
     "Requested CRAN packages already wholly installed in the target library are left as they are; the check "
     "that every requested package is installed still covers them."},
    {"--print",
     "The expression is written to standard output followed by one line feed, and nothing is installed. With "
     "`--country` the mirror is still chosen first, since the expression names it."},
};

// One exit status: the code as the tables show it, and when a run ends with it.
struct ExitCode {
  std::string code;
  std::string_view meaning;
};

// How a run can end, in the order the manual page and the README list them.
inline std::vector<ExitCode> exit_codes() {
  return {
      {std::to_string(corvel::SUCCESS_STATUS),
       "R ran, and everything asked for is installed (the installed-check makes sure of it); or help, version "
       "or (with `--print`) the expression was printed."},
      {std::to_string(corvel::FAILURE_STATUS),
       "Something was not installed, and R's last line names it (\"these packages were not installed: ...\"); "
       "or corvel itself stopped with one `Error:` line on standard error, and a `hint:` line where there is "
       "something to do (nothing to install with `--library`, no mirror matched or only plain-http ones, "
       "`Rscript` not found, ...)."},
      {std::to_string(corvel::USAGE_ERROR_STATUS),
       "The command line was refused before R started; the reason and the usage go to standard error. Or "
       "`--sysreqs-install` was given without root: refused before anything was installed, with the command "
       "to run as root."},
      {std::to_string(corvel::INTERNAL_FAILURE_STATUS),
       "Internal failure, such as standard output going to a pipe whose reader has gone."},
      {"128 + n",
       "On Linux and macOS: corvel was sent signal n (SIGTERM, SIGHUP, SIGINT) and ended R, or R was ended by "
       "signal n."},
      {"any other", "R's own status, passed on unchanged."},
  };
}

// One environment variable: its name and what it does. Both may hold the slots that gen_docs
// fills from the code: {expression_variable}, {code_variable}, {binary_variable},
// {binary_default} and {cran_variable}.
struct Variable {
  std::string_view name;
  std::string_view meaning;
};

// The variables that corvel reads or sets, in the order the manual page lists them.
inline const std::vector<Variable> ENVIRONMENT = {
    {"PATH",
     "Where corvel looks for `Rscript`. On Windows, when `PATH` has no `Rscript.exe`, corvel reads where R's "
     "installer recorded R, in the registry keys `SOFTWARE\\R-core\\R` and `SOFTWARE\\R-core\\R64`."},
    {"{expression_variable}, {code_variable}",
     "Set in R's environment, and in R's only, to carry what R's `-e` argument can't: the run's statements "
     "and corvel's own R. R reads them and removes them."},
    {"{cran_variable}",
     "The CRAN repository in place of the default one, as `--cran` names it (which wins): a repository URL, "
     "or `none` to leave CRAN out; empty counts as unset. It stands wherever the default would, also in "
     "place of R's `@CRAN@` placeholder with `--r-repos` and as the source repository when `--binary` finds "
     "no binaries; `--country` and `--binary` choose their own repository over it."},
    {"{binary_variable}",
     "With `--binary` on Linux, the base URL of the binary package service in place of {binary_default}, such "
     "as a company's own Posit Package Manager."},
    {"R_LIBS_USER",
     "Read by the R that corvel runs: without `--library`, when R's first library is not writable, the "
     "packages go to this personal library, created when missing."},
};

// What the environment holds besides, after ENVIRONMENT.
inline constexpr std::string_view OTHER_VARIABLES = "Everything else in the environment reaches R unchanged.";

// A file that a run may leave: its path and what it is, with the slot {marker} for its name.
inline constexpr std::string_view MARKER_PATH = "LIBRARY/PACKAGE/{marker}PID-SESSION";
inline constexpr std::string_view MARKER_FILE =
    "On Windows only: put by the R code into the previous copy of each requested package just before the "
    "install, and removed again at the end: a copy that still has it afterwards is the old one, kept or put "
    "back by R, and counts as not installed. One that a killed run left behind is never counted by a later "
    "run and can be deleted. Elsewhere R moves an old copy instead of copying it, and no marker is made.";

}  // namespace docs
