#pragma once

#include <string>
#include <variant>
#include <vector>

#include "build_config.hpp"
#include "cli/cli.hpp"

namespace corvel {

// The command's name and version, as the version line shows them.
inline constexpr std::string_view PROGRAM_NAME = "corvel";
inline constexpr std::string_view PROGRAM_VERSION = build::VERSION;

// Exit status of a refused command line.
inline constexpr int USAGE_ERROR_STATUS = 2;

// A command line that ends the process at once: help, version, or a refusal.
struct ParseExit {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error

  friend bool operator==(const ParseExit&, const ParseExit&) = default;
};

// What the help says the command does, after its usage line.
inline constexpr std::string_view ABOUT =
    "A lightweight CLI wrapper around Rscript for installing R packages from CRAN or elsewhere";

// One option as the help, the manual page and the shell completions describe it.
struct OptionDoc {
  std::string_view short_name;  // "-c", or empty
  std::string_view long_name;   // "--country"
  std::string_view value_name;  // "COUNTRY"; empty for a switch
  std::string_view help;        // the help's one line
  bool folder_value = false;    // the value names a folder
};

// Every option in the order the help lists them, the standard help and version switches last.
[[nodiscard]] std::vector<OptionDoc> option_docs();

// Read `words` (the program path first) into a Cli, or into the text and status to end with.
[[nodiscard]] std::variant<Cli, ParseExit> parse_words(const std::vector<std::string>& words);

// Read the process's command line into a Cli. Help, version and refused command lines are
// printed here and end the process.
[[nodiscard]] Cli parse_command_line();

}  // namespace corvel
