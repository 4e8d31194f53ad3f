#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/request.hpp"
#include "script/install_arguments.hpp"
#include "script/r_script.hpp"

namespace corvel {

// The R statement that stops the run, before anything is installed, when the project folder
// of `request` (which has one) has no DESCRIPTION that R can read, or when its Remotes field
// holds an entry that remotes would hand to a shell with characters that a shell reads, or a
// part that git would read as an option. Fields are read as remotes reads them, whatever the
// case of their names.
[[nodiscard]] RCall project_check_statement(const Request& request);

// The R statement that installs the dependencies that the project folder of `request`
// declares, hard ones or with the suggested ones too, through remotes with `arguments`.
[[nodiscard]] std::string project_install_statement(const Request& request, const InstallArguments& arguments);

// The R statement that installs anew, from the repositories of `arguments`, the declared
// dependencies of `request`'s project that are missing from `library` (R code) and R's search
// path after the install, or older than the project requires; only those.
[[nodiscard]] RCall project_upgrade_statement(const Request& request, const InstallArguments& arguments,
                                              std::string_view library);

// The R statement that installs what the Config/Needs fields that `request` names list, and
// notes what is not there afterwards for the check; none without such fields.
[[nodiscard]] std::optional<RCall> project_needs_statement(const Request& request, const InstallArguments& arguments,
                                                           std::string_view library);

// The R statement that stops with the list of the project's declared dependencies that are
// not installed in `library` (R code) or on R's search path, or older than DESCRIPTION
// requires. R itself and the base packages always count as installed.
[[nodiscard]] RCall project_verify_statement(const Request& request, std::string_view library);

}  // namespace corvel
