#include "script/install_script.hpp"

#include <vector>

#include "build_config.hpp"
#include "script/git_sources.hpp"
#include "script/install_arguments.hpp"
#include "script/r_script.hpp"
#include "script/r_string.hpp"
#include "text/template.hpp"

namespace corvel {
namespace {

constexpr text::Template PERSONAL_LIB("personal_lib <- {block}", {"block"});
constexpr std::string_view PERSONAL_LIB_FIRST =
    "if (file.access(.libPaths()[1], 2) != 0) .libPaths(c(personal_lib, .libPaths()))";
constexpr text::Template UPDATE("update.packages(ask = FALSE, lib.loc = {library}, repos = c({repositories}){common})",
                                {"library", "repositories", "common"});
constexpr text::Template INSTALL("install.packages({packages}, repos = c({repositories}){lib_argument}{common})",
                                 {"packages", "repositories", "lib_argument", "common"});
constexpr text::Template PACKAGES("c({packages})", {"packages"});

// corvel's own steps. The run starts with the whole request, and every step after it reads
// what it needs from the run.
constexpr text::Template START("run <- corvel$start({request})", {"request"});
// The requested packages that the run installs: with --skip-installed those not yet wholly
// installed, and none that the compiler pre-flight held back.
constexpr std::string_view PACKAGES_TO_INSTALL = "corvel$to_install(run)";
constexpr std::string_view CREATE_LIBRARY = "corvel$create_library(run)";
constexpr std::string_view CHECK_PROJECT = "corvel$check_project(run)";
constexpr std::string_view PREFLIGHT = "corvel$preflight(run)";
// Before anything is installed: the system packages that the R packages need, and with
// --sysreqs-install their install.
constexpr std::string_view SYSTEM_REQUIREMENTS = "corvel$system_requirements(run)";
constexpr std::string_view MARK_PREVIOUS_COPIES = "corvel$mark_previous(run)";
// corvel's own library for remotes, at the end of R's library path where an earlier run made it.
constexpr std::string_view REMOTES_LIBRARY = "corvel$remotes_library()";
constexpr std::string_view REQUIRE_REMOTES = "corvel$require_remotes()";
constexpr std::string_view INSTALL_PINS = "corvel$install_pins(run)";
constexpr std::string_view INSTALL_LOCAL = "corvel$install_local(run)";
constexpr std::string_view INSTALL_PROJECT = "corvel$install_project(run)";
constexpr std::string_view FINISH = "corvel$finish(run)";
// A binary repository's packages: every file fetched at once, binaries unpacked in this R.
constexpr text::Template INSTALL_BINARIES("corvel$install_binaries(run, {packages})", {"packages"});

// Where the installs go: the named library, or else R's first one once the preamble has run.
constexpr std::string_view FIRST_LIBRARY = ".libPaths()[1]";

constexpr std::string_view TRUE_VALUE = "TRUE";
constexpr std::string_view FALSE_VALUE = "FALSE";

// The r_string literals of `texts`.
std::vector<std::string> literals(const std::vector<std::string>& texts) {
  std::vector<std::string> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(r_string(text));
  return items;
}

// What the run's lookup of system requirements knows of this system, as an R list.
std::string system_list(const SystemSetup& system) {
  const auto flag = [](bool value) { return std::string(value ? TRUE_VALUE : FALSE_VALUE); };
  return r_call("list", {"install = " + flag(system.install), "superuser = " + flag(system.superuser),
                         "manager = " + r_string(system.manager), "distribution = " + r_string(system.distribution),
                         "release = " + r_string(system.release), "system = " + r_string(system.system)});
}

// The whole of `request`, with its CRAN part from `arguments` and `cran` and what `system` tells
// of this system, as the R list that the run starts with: a field for each thing asked for, left
// out when it does not apply. The report goes into `report_draft` when there is one, and R's
// messages name the report's own file.
std::string request_list(const Request& request, const InstallArguments& arguments, const CranSource& cran,
                         const std::optional<SystemSetup>& system, std::optional<std::string_view> report_draft) {
  std::vector<std::string> fields;
  auto field = [&](std::string_view name, const std::string& value) {
    fields.push_back(std::string(name) + " = " + value);
  };
  field("version", r_string(build::VERSION));
  if (request.library) field("library", r_string(*request.library));
  if (!request.packages.empty()) field("packages", r_vector(literals(request.packages)));
  if (!request.pins.empty()) {
    std::vector<std::string> pins;
    for (const Pin& pin : request.pins) pins.push_back(r_string(pin.name) + " = " + r_string(pin.version));
    field("pins", r_vector(pins));
  }
  if (!request.local_packages.empty()) field("local", r_vector(literals(request.local_packages)));
  if (!request.git.empty()) field("git", r_call("list", git_source_list(request)));
  if (request.lockfile) field("lockfile", r_string(*request.lockfile));
  if (request.deps) field("deps", r_string(*request.deps));
  if (request.suggests) field("suggests", std::string(TRUE_VALUE));
  if (!request.needs.empty()) field("needs", r_vector(literals(request.needs)));
  if (!request.urls.empty()) field("urls", r_vector(literals(request.urls)));
  if (request.bioc) field("bioc", std::string(TRUE_VALUE));
  if (request.bioc_version) field("bioc_version", r_string(*request.bioc_version));
  if (!request.bioc_packages.empty()) field("bioc_packages", r_vector(literals(request.bioc_packages)));
  field("cran", "c(" + arguments.cran + ")");
  // The binaries it serves are installed without a load test, which the end of the run makes up for.
  if (cran.binary) field("binary", std::string(TRUE_VALUE));
  if (request.update) field("update", std::string(TRUE_VALUE));
  if (request.skip_installed) field("skip", std::string(TRUE_VALUE));
  if (request.jobs) field("jobs", std::to_string(*request.jobs) + "L");
  if (request.quiet) field("quiet", std::string(TRUE_VALUE));
  if (request.report && report_draft) {
    field("report", r_string(*report_draft));
    field("report_name", r_string(*request.report));
  } else if (request.report) {
    field("report", r_string(*request.report));
  }
  if (request.no_cache) field("cache", std::string(FALSE_VALUE));
  if (system) field("sysreqs", system_list(*system));
  return START.render(r_call("list", fields));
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

std::expected<InstallScript, RunError> build_install_script(const Request& request, const CranSource& cran,
                                                            const std::optional<SystemSetup>& system,
                                                            std::optional<std::string_view> report_draft) {
  const bool has_work = request.update || request.lockfile || !request.packages.empty() || !request.pins.empty() ||
                        !request.local_packages.empty() || !request.git.empty() || request.deps;
  if (request.library && !has_work) return std::unexpected(RunError::message(NOTHING_TO_INSTALL));

  RScript script;
  const InstallArguments arguments = install_arguments(request, cran);
  for (const std::string& statement : cran.setup) script.add_own(statement);
  const std::string library = request.library ? r_string(*request.library) : std::string(FIRST_LIBRARY);
  // With a named library the run starts first, so that a report is written also when the
  // library can't be created; R's first library is known only after the preamble.
  // A project that can't be read, or whose Remotes would reach a shell, stops the run before
  // anything is installed or created.
  if (request.library) {
    script.add_own(request_list(request, arguments, cran, system, report_draft));
    if (request.deps) script.add_own(std::string(CHECK_PROJECT));
    script.add_own(std::string(CREATE_LIBRARY));
  } else {
    script.add(PERSONAL_LIB.render(LIBRARY_BLOCK));
    script.add(std::string(PERSONAL_LIB_FIRST));
  }
  // remotes is loaded once, before its first use: Bioconductor's repositories are an R call to
  // it in every install, git sources and projects are installed by it.
  bool remotes_ready = false;
  auto bootstrap_remotes = [&] {
    if (remotes_ready) return;
    script.add_own(std::string(REMOTES_LIBRARY));
    for (std::string& statement : remotes_bootstrap_statements(request, cran, arguments))
      script.add(std::move(statement));
    script.add_own(std::string(REQUIRE_REMOTES));
    remotes_ready = true;
  };
  if (request.bioc) bootstrap_remotes();
  if (!has_work) return InstallScript{script.text(), script.calls_corvel()};
  if (!request.library) {
    script.add_own(request_list(request, arguments, cran, system, report_draft));
    if (request.deps) script.add_own(std::string(CHECK_PROJECT));
  }
  if (system) script.add_own(std::string(SYSTEM_REQUIREMENTS));
  // Binaries need no compiler, and a package that is already there is not built.
  const bool preflight = !request.packages.empty() && !cran.binary;
  if (preflight) script.add_own(std::string(PREFLIGHT));
  if (request.update) {
    script.add(UPDATE.render(request.library ? library : std::string(LIBRARY_BLOCK), arguments.repositories,
                             arguments.common + arguments.outputs));
  }
  if (!request.packages.empty()) {
    // Packages that are left as they are have no copy to mark: only missing ones are installed.
    if (!request.skip_installed) script.add_own(std::string(MARK_PREVIOUS_COPIES));
    // The pre-flight may hold packages back; --skip-installed leaves those that are there.
    const std::string packages = request.skip_installed || preflight ? std::string(PACKAGES_TO_INSTALL)
                                                                     : PACKAGES.render(r_string_list(request.packages));
    if (cran.binary)
      script.add_own(INSTALL_BINARIES.render(packages));
    else
      script.add(INSTALL.render(packages, arguments.repositories, arguments.lib, arguments.common + arguments.outputs));
  }
  if (!request.pins.empty()) {
    bootstrap_remotes();
    script.add_own(std::string(INSTALL_PINS));
  }
  if (!request.local_packages.empty()) {
    bootstrap_remotes();
    script.add_own(std::string(INSTALL_LOCAL));
  }
  if (!request.git.empty() || request.deps) bootstrap_remotes();
  for (std::string& statement : git_statements(request, arguments)) script.add_own(std::move(statement));
  if (request.deps) script.add_own(std::string(INSTALL_PROJECT));
  // The end of the run judges what it did: its error ends a failed run, and the report it
  // writes names the run's exit status.
  script.add_own(std::string(FINISH));
  return InstallScript{script.text(), script.calls_corvel()};
}

}  // namespace corvel
