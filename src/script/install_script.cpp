#include "script/install_script.hpp"

#include <vector>

#include "build_config.hpp"
#include "script/git_sources.hpp"
#include "script/install_arguments.hpp"
#include "script/project_deps.hpp"
#include "script/r_script.hpp"
#include "script/r_string.hpp"
#include "text/template.hpp"

namespace corvel {
namespace {

constexpr text::Template CREATE_LIBRARY("corvel_create_library({library})", {"library"});
constexpr text::Template CREATE_LIBRARY_READ_ONLY("corvel_create_library({library}, writable = FALSE)", {"library"});
constexpr text::Template PERSONAL_LIB("personal_lib <- {block}", {"block"});
constexpr std::string_view PERSONAL_LIB_FIRST =
    "if (file.access(.libPaths()[1], 2) != 0) .libPaths(c(personal_lib, .libPaths()))";
constexpr text::Template UPDATE("update.packages(ask = FALSE, lib.loc = {library}, repos = c({repositories}){common})",
                                {"library", "repositories", "common"});
constexpr text::Template INSTALL("install.packages({packages}, repos = c({repositories}){lib_argument}{common})",
                                 {"packages", "repositories", "lib_argument", "common"});
constexpr text::Template PACKAGES("c({packages})", {"packages"});
// The requested packages that are not yet wholly installed in the target library.
constexpr text::Template PACKAGES_NOT_INSTALLED("corvel_not_installed(c({packages}), {library})",
                                                {"packages", "library"});

// Where the installs go: the named library, or else R's first one once the preamble has run.
constexpr std::string_view FIRST_LIBRARY = ".libPaths()[1]";

// Just before the install, what tells a copy that R could not replace from a new one is noted
// in a variable, for the installed-check at the end.
constexpr std::string_view PREVIOUS_COPIES = "corvel_previous";
constexpr text::Template MARK_PREVIOUS_COPIES("{variable} <- corvel_mark_previous({library}, c({packages}), {marker})",
                                              {"variable", "library", "packages", "marker"});

// The installed-check, the last statement of a run that installs something, with an argument
// for each thing the run has to check.
constexpr std::string_view CHECK_INSTALLED = "corvel_check_installed";
constexpr text::Template CHECK_PACKAGES("c({packages})", {"packages"});
constexpr text::Template CHECK_MARKED_PACKAGES("{variable}$packages", {"variable"});
constexpr text::Template CHECK_KEPT("kept = corvel_kept({variable})", {"variable"});
constexpr text::Template FAILED("failed = {failed}", {"failed"});
constexpr text::Template CHECK_GIT("git = corvel_git_not_installed({library}, {results}, {sources})",
                                   {"library", "results", "sources"});
constexpr text::Template CHECK_PINS("corvel_pins_not_installed({pins}, {library})", {"pins", "library"});
constexpr text::Template CHECK_LOCAL("corvel_local_not_installed(c({paths}), {library})", {"paths", "library"});

// After the remotes set-up, a run that needs remotes stops with what to do when R still has
// none.
constexpr std::string_view REQUIRE_REMOTES = "corvel_require_remotes()";

// Packages asked for at a version: each at exactly that version, the repositories' current one
// where it is that, else from a repository's archive through remotes.
constexpr std::string_view PINS_VARIABLE = "corvel_pins";
constexpr text::Template PINS("{variable} <- c({pins})", {"variable", "pins"});
constexpr text::Template PIN("{name} = {version}", {"name", "version"});
constexpr text::Template INSTALL_PINS("corvel_install_pins({pins}, c({repositories}), {library}{common})",
                                      {"pins", "repositories", "library", "common"});
// Local packages, with their dependencies from the run's repositories.
constexpr text::Template INSTALL_LOCAL(
    "remotes::install_local({path}, upgrade = \"never\", repos = c({repositories}){lib_argument}{common})",
    {"path", "repositories", "lib_argument", "common"});
// The git packages that were installed must have their dependencies too.
constexpr text::Template CHECK_GIT_PACKAGES("git_packages = {results}", {"results"});
constexpr text::Template CHECK_OUTDATED("outdated = corvel_outdated({library}, c({repositories}))",
                                        {"library", "repositories"});
// What the summary at the end compares with, noted before anything is installed, with the
// report writer and the quiet run's logs when they are asked for.
constexpr std::string_view RUN_STATE = "corvel_run";
constexpr text::Template START("{variable} <- corvel_start({library}, c({packages}), c({repositories}){options})",
                               {"variable", "library", "packages", "repositories", "options"});
constexpr std::string_view START_SKIP = ", skip = TRUE";
constexpr text::Template START_REPORT(", report = corvel_report_writer({path}, {version})", {"path", "version"});
constexpr text::Template START_LOGS(", logs = {variable}", {"variable"});
constexpr text::Template QUIET("{variable} <- corvel_quiet()", {"variable"});
// Stops the run before any download when a package it would build needs a compiler that is
// not there.
constexpr text::Template PREFLIGHT("corvel_preflight({variable})", {"variable"});
constexpr text::Template CHECK_RUN("run = {variable}", {"variable"});

// The statement that notes what the summary compares with, and sets up the report.
RCall start_statement(const Request& request, const std::string& library, const std::string& packages,
                      const InstallArguments& arguments) {
  std::string options;
  std::vector<HelperId> helpers = {HelperId::corvel_start};
  if (request.skip_installed) options += START_SKIP;
  if (request.report) {
    options += START_REPORT.render(r_string(*request.report), r_string(build::VERSION));
    helpers.push_back(HelperId::corvel_report_writer);
  }
  if (request.quiet) options += START_LOGS.render(QUIET_LOGS);
  return {START.render(RUN_STATE, library, packages, arguments.repositories, options), std::move(helpers)};
}

// `pins` as the inside of an R c(...): versions named by package.
std::string pin_list(const std::vector<Pin>& pins) {
  std::string list;
  for (const Pin& pin : pins) {
    if (!list.empty()) list += ", ";
    list += PIN.render(r_string(pin.name), r_string(pin.version));
  }
  return list;
}

// Appends the installed-check of `request`'s run to `script`: what went into `library`, with
// the copies noted before the install when `marked`, and the outdated packages of an update.
void add_installed_check(RScript& script, const Request& request, const std::string& library,
                         const InstallArguments& arguments, bool marked) {
  std::vector<std::string> checks = {library};
  std::vector<HelperId> helpers = {HelperId::corvel_check_installed};
  if (marked) {
    // The noted packages are the requested ones.
    checks.push_back(CHECK_MARKED_PACKAGES.render(PREVIOUS_COPIES));
    checks.push_back(CHECK_KEPT.render(PREVIOUS_COPIES));
    helpers.push_back(HelperId::corvel_kept);
  } else if (!request.packages.empty()) {
    checks.push_back(CHECK_PACKAGES.render(r_string_list(request.packages)));
  }
  // The other requested packages that are not there, each kind named its own way.
  std::vector<std::string> failed;
  if (!request.git.empty()) {
    script.add_own(git_source_list(request));
    checks.push_back(CHECK_GIT.render(library, GIT_RESULTS, GIT_SOURCES));
    checks.push_back(CHECK_GIT_PACKAGES.render(GIT_RESULTS));
    helpers.push_back(HelperId::corvel_git_not_installed);
  }
  if (!request.pins.empty()) {
    failed.push_back(CHECK_PINS.render(PINS_VARIABLE, library));
    helpers.push_back(HelperId::corvel_pins_not_installed);
  }
  if (!request.local_packages.empty()) {
    failed.push_back(CHECK_LOCAL.render(r_string_list(request.local_packages), library));
    helpers.push_back(HelperId::corvel_local_not_installed);
  }
  if (failed.size() == 1) checks.push_back(FAILED.render(failed[0]));
  if (failed.size() > 1) checks.push_back(FAILED.render(r_call("c", failed)));
  if (request.update) {
    checks.push_back(CHECK_OUTDATED.render(library, arguments.repositories));
    helpers.push_back(HelperId::corvel_outdated);
  }
  checks.push_back(CHECK_RUN.render(RUN_STATE));
  script.add_own({r_call(CHECK_INSTALLED, checks), std::move(helpers)});
}

}  // namespace

const std::string_view LIBRARY_BLOCK =
    "local({\n"
    "    lib <- .libPaths()[1]\n"
    "    if (file.access(lib, 2) != 0) {\n"
    "        user_lib <- Sys.getenv(\"R_LIBS_USER\")\n"
    "        if (!nzchar(user_lib)) stop(\"R_LIBS_USER is not set and default library is not writable\")\n"
    "        user_lib <- normalizePath(user_lib, mustWork = FALSE)\n"
    "        if (!dir.exists(user_lib)) {\n"
    "            message(sprintf(\"Creating personal library: %s\", user_lib))\n"
    "            dir.create(user_lib, recursive = TRUE)\n"
    "        }\n"
    "        user_lib\n"
    "    } else {\n"
    "        lib\n"
    "    }\n"
    "})";

std::expected<std::string, RunError> build_install_script(const Request& request, const CranSource& cran) {
  const bool has_work = request.update || request.lockfile || !request.packages.empty() || !request.pins.empty() ||
                        !request.local_packages.empty() || !request.git.empty() || request.deps;
  if (request.library && !has_work) return std::unexpected(RunError::message(NOTHING_TO_INSTALL));

  RScript script;
  for (const RCall& call : cran.setup) script.add_own(call);
  const std::string library = request.library ? r_string(*request.library) : std::string(FIRST_LIBRARY);
  const InstallArguments arguments = install_arguments(request, cran);
  const std::string packages = r_string_list(request.packages);

  auto add_start = [&] {
    if (request.quiet) script.add_own(QUIET.render(QUIET_LOGS), {HelperId::corvel_quiet});
    script.add_own(start_statement(request, library, packages, arguments));
  };
  // A project that can't be read, or whose Remotes would reach a shell, stops the run before
  // anything is installed.
  if (request.deps) script.add_own(project_check_statement(request));
  // With a named library the run is noted first, so that a report is written also when the
  // library can't be created; R's first library is known only after the preamble.
  if (has_work && request.library) add_start();
  if (request.library) {
    // A run that may leave everything as it is does not need to write.
    script.add_own(request.skip_installed ? CREATE_LIBRARY_READ_ONLY.render(library) : CREATE_LIBRARY.render(library),
                   {HelperId::corvel_create_library});
  } else {
    script.add(PERSONAL_LIB.render(LIBRARY_BLOCK));
    script.add(std::string(PERSONAL_LIB_FIRST));
  }
  // remotes is loaded once, before its first use: Bioconductor's repositories are an R call to
  // it in every install, git sources and projects are installed by it.
  bool remotes_ready = false;
  auto bootstrap_remotes = [&] {
    if (remotes_ready) return;
    for (std::string& statement : remotes_bootstrap_statements(request, cran, arguments))
      script.add(std::move(statement));
    script.add_own(std::string(REQUIRE_REMOTES), {HelperId::corvel_require_remotes});
    remotes_ready = true;
  };
  if (request.bioc) bootstrap_remotes();
  if (has_work && !request.library) add_start();
  // Binaries need no compiler, and a package that is already there is not built.
  if (has_work && !request.packages.empty() && !cran.binary)
    script.add_own(PREFLIGHT.render(RUN_STATE), {HelperId::corvel_preflight});
  if (request.update) {
    script.add(UPDATE.render(request.library ? library : std::string(LIBRARY_BLOCK), arguments.repositories,
                             arguments.common + arguments.outputs));
  }
  // Packages that are left as they are have no copy to mark: only missing ones are installed.
  const bool mark_previous_copies = !request.packages.empty() && !request.skip_installed;
  if (mark_previous_copies) {
    script.add_own(MARK_PREVIOUS_COPIES.render(PREVIOUS_COPIES, library, packages, r_string(PREVIOUS_COPY_MARKER)),
                   {HelperId::corvel_mark_previous});
  }
  if (!request.packages.empty()) {
    if (request.skip_installed) {
      script.add(INSTALL.render(PACKAGES_NOT_INSTALLED.render(packages, library), arguments.repositories, arguments.lib,
                                arguments.common + arguments.outputs),
                 {HelperId::corvel_not_installed});
    } else {
      script.add(INSTALL.render(PACKAGES.render(packages), arguments.repositories, arguments.lib,
                                arguments.common + arguments.outputs));
    }
  }
  if (!request.pins.empty()) {
    bootstrap_remotes();
    script.add_own(PINS.render(PINS_VARIABLE, pin_list(request.pins)));
    script.add_own(INSTALL_PINS.render(PINS_VARIABLE, arguments.repositories, library, arguments.common),
                   {HelperId::corvel_install_pins});
  }
  if (!request.local_packages.empty()) {
    bootstrap_remotes();
    for (const std::string& path : request.local_packages)
      script.add(INSTALL_LOCAL.render(r_string(path), arguments.repositories, arguments.lib, arguments.common));
  }
  if (!request.git.empty() || request.deps) bootstrap_remotes();
  for (std::string& statement : git_statements(request, arguments))
    if (request.lockfile)
      script.add(std::move(statement), {HelperId::corvel_try});
    else
      script.add(std::move(statement));
  if (request.deps) {
    script.add(project_install_statement(request, arguments));
    script.add_own(project_upgrade_statement(request, arguments, library));
    if (auto needs = project_needs_statement(request, arguments, library)) script.add_own(*needs);
    // A project's declared dependencies are checked before the installed-check, which stays
    // last: its error ends a failed run, and the report it writes names the run's exit status.
    script.add_own(project_verify_statement(request, library));
  }
  if (has_work) add_installed_check(script, request, library, arguments, mark_previous_copies);
  return script.text();
}

}  // namespace corvel
