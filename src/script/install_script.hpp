#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_error.hpp"
#include "cli/request.hpp"
#include "script/install_arguments.hpp"
#include "script/system_packages.hpp"

namespace corvel {

// R code that evaluates to a library the current user can write to: R's first library when
// it is writable, else the personal library (R_LIBS_USER), created when missing.
extern const std::string_view LIBRARY_BLOCK;

// The start of the name of the file that the run's R (mark_previous) puts into each previous
// copy of a requested package on Windows just before the install; the name ends with the R
// process's own id and session folder, so that no package ships it and overlapping runs leave
// each other's alone.
inline constexpr std::string_view PREVIOUS_COPY_MARKER = ".corvel-previous-copy-";

// The message of the error returned when there is nothing to do.
inline constexpr std::string_view NOTHING_TO_INSTALL = "no packages or git sources provided";

// The R statements of one run.
struct InstallScript {
  // The statements, joined with "; " (corvel's own calls on lines of their own).
  std::string statements;
  // Whether they call corvel's own R, which R must then have first.
  bool calls_corvel = false;
};

// The R statements that do everything `request` asks, with CRAN packages from `cran`; with
// `system`, they first look up (and with its `install`, install) the system packages that the
// R packages need on this system. R writes the report of --report into `report_draft` when one
// is given (it is then delivered to the report's own file after R), else into the report's own
// file.
[[nodiscard]] std::expected<InstallScript, RunError> build_install_script(
    const Request& request, const CranSource& cran, const std::optional<SystemSetup>& system = std::nullopt,
    std::optional<std::string_view> report_draft = std::nullopt);

}  // namespace corvel
