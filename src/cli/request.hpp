#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

// A git hosting service that packages can be installed from. Each gets an option named
// after it; this list is the only place a host is written down.
struct GitHost {
  std::string_view option;    // the option's name: "--github"
  std::string_view label;     // the service's name as the help shows it: "GitHub"
  std::string_view base_url;  // https web root, ending in a slash
};

// The hosts, in the order the help lists them and their installs are run.
inline constexpr std::array<GitHost, 4> GIT_HOSTS{{
    {"--github", "GitHub", "https://github.com/"},
    {"--gitlab", "GitLab", "https://gitlab.com/"},
    {"--bitbucket", "Bitbucket", "https://bitbucket.org/"},
    {"--codeberg", "Codeberg", "https://codeberg.org/"},
}};

// One requested repository, OWNER/REPO[/SUBDIR...][@REF] on `host`, or any git URL (host is
// null), taken apart once. Every part holds only characters that are inert to a shell.
struct GitSource {
  const GitHost* host = nullptr;
  std::string owner_repo;  // OWNER/REPO, all that a host's clone URL is built from
  std::string subdir;      // the SUBDIR segments joined with '/'; empty when none
  std::string ref;         // empty when none
  std::string url;         // the whole clone URL, without a host; empty with one
  // The user information of an https URL ("USER:TOKEN"), kept out of `url`: it reaches git only
  // through R's environment, and corvel shows "***" in its place. Empty when none.
  std::string credentials;

  friend bool operator==(const GitSource&, const GitSource&) = default;
};

// A package asked for in one version: NAME@VERSION.
struct Pin {
  std::string name;
  std::string version;  // as R's package_version reads it: "1.2.3", "0.9-1"

  friend bool operator==(const Pin&, const Pin&) = default;
};

// The value of --report that sends the report to standard output.
inline constexpr std::string_view STANDARD_OUTPUT_REPORT = "-";

// What the command line asks for, in typed values; made once per run and only read afterwards.
struct Request {
  std::vector<std::string> packages;        // package names, in command-line order
  std::vector<Pin> pins;                    // in command-line order
  std::vector<std::string> local_packages;  // package files and folders, as written, in order
  std::optional<std::string> country;
  std::optional<std::string> library;
  std::vector<GitSource> git;                      // in the order of GIT_HOSTS, then --git; each in command-line order
  std::optional<std::string> lockfile;             // an renv lockfile whose packages are installed as recorded
  std::vector<std::string> lockfile_repositories;  // the lockfile's own repositories
  std::vector<std::string> bioc_packages;          // the lockfile's packages that come from Bioconductor
  std::optional<std::string> bioc_version;         // the Bioconductor release that the lockfile records
  std::vector<std::string> urls;                   // repositories ahead of CRAN, in command-line order
  std::optional<std::string> cran;  // the CRAN repository in place of the default (--cran, else CORVEL_CRAN); empty
                                    // for none
  bool binary = false;              // Linux binaries from the binary package service in place of CRAN
  bool r_repos = false;             // the repositories R is configured with in place of CRAN
  bool bioc = false;                // Bioconductor's repositories after the custom URL, before CRAN
  bool sysreqs = false;             // on Linux, print the system packages that the R packages need
  bool sysreqs_install = false;     // on Linux, install them with the package manager, as root
  std::optional<std::string> deps;  // a project folder whose DESCRIPTION names what to install
  std::vector<std::string> needs;   // with deps: the Config/Needs/TYPE fields whose packages are installed too
  bool suggests = false;            // with deps: the suggested packages as well
  bool update = false;
  std::optional<unsigned> jobs;       // parallel package installs, 1 to 1024
  bool skip_installed = false;        // leave requested CRAN packages that are already installed
  bool print = false;                 // print the R expression instead of running it
  std::optional<std::string> report;  // a file for the run's result as JSON
  bool quiet = false;                 // R's build output kept out of the terminal
  bool no_cache = false;              // binary installs neither read nor keep the download cache

  friend bool operator==(const Request&, const Request&) = default;
};

}  // namespace corvel
