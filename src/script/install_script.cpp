#include "script/install_script.hpp"

#include <vector>

#include "script/git_sources.hpp"
#include "script/install_arguments.hpp"
#include "script/project_deps.hpp"
#include "script/r_script.hpp"
#include "script/r_string.hpp"
#include "text/template.hpp"

namespace corvel {
namespace {

constexpr text::Template CREATE_LIBRARY("corvel_create_library({library})", {"library"});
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
constexpr text::Template CHECK_GIT("git = corvel_git_not_installed({library}, {results}, {sources})",
                                   {"library", "results", "sources"});
// The git packages that were installed must have their dependencies too.
constexpr text::Template CHECK_GIT_PACKAGES("git_packages = {results}", {"results"});
constexpr text::Template CHECK_OUTDATED("outdated = corvel_outdated({library}, c({repositories}))",
                                        {"library", "repositories"});
std::string quoted_list(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) {
    if (!joined.empty()) joined += ", ";
    joined += r_string(text);
  }
  return joined;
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
  const bool has_work = request.update || !request.packages.empty() || !request.git.empty() || request.deps;
  if (request.library && !has_work) return std::unexpected(RunError::message(NOTHING_TO_INSTALL));

  RScript script;
  for (const RCall& call : cran.setup) script.add_own(call);
  const std::string library = request.library ? r_string(*request.library) : std::string(FIRST_LIBRARY);
  const InstallArguments arguments = install_arguments(request, cran);
  const std::string packages = quoted_list(request.packages);

  // A project that can't be read, or whose Remotes would reach a shell, stops the run before
  // anything is installed.
  if (request.deps) script.add_own(project_check_statement(request));
  if (request.library) {
    script.add_own(CREATE_LIBRARY.render(library), {HelperId::corvel_create_library});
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
    remotes_ready = true;
  };
  if (request.bioc) bootstrap_remotes();
  if (request.update) {
    script.add(UPDATE.render(request.library ? library : std::string(LIBRARY_BLOCK), arguments.repositories,
                             arguments.common));
  }
  // Packages that are left as they are have no copy to mark: only missing ones are installed.
  const bool mark_previous_copies = !request.packages.empty() && !request.skip_installed;
  if (mark_previous_copies) {
    script.add_own(MARK_PREVIOUS_COPIES.render(PREVIOUS_COPIES, library, packages, r_string(PREVIOUS_COPY_MARKER)),
                   {HelperId::corvel_mark_previous});
  }
  if (!request.packages.empty()) {
    if (request.skip_installed) {
      script.add(INSTALL.render(PACKAGES_NOT_INSTALLED.render(packages, library), arguments.repositories,
                                arguments.lib, arguments.common),
                 {HelperId::corvel_not_installed});
    } else {
      script.add(INSTALL.render(PACKAGES.render(packages), arguments.repositories, arguments.lib, arguments.common));
    }
  }
  if (!request.git.empty() || request.deps) bootstrap_remotes();
  for (std::string& statement : git_statements(request, arguments)) script.add(std::move(statement));
  if (request.deps) script.add(project_install_statement(request, arguments));

  if (!request.packages.empty() || !request.git.empty() || request.update) {
    std::vector<std::string> checks = {library};
    std::vector<HelperId> helpers = {HelperId::corvel_check_installed};
    if (mark_previous_copies) {
      // The noted packages are the requested ones.
      checks.push_back(CHECK_MARKED_PACKAGES.render(PREVIOUS_COPIES));
      checks.push_back(CHECK_KEPT.render(PREVIOUS_COPIES));
      helpers.push_back(HelperId::corvel_kept);
    } else if (!request.packages.empty()) {
      checks.push_back(CHECK_PACKAGES.render(packages));
    }
    if (!request.git.empty()) {
      script.add_own(git_source_list(request));
      checks.push_back(CHECK_GIT.render(library, GIT_RESULTS, GIT_SOURCES));
      checks.push_back(CHECK_GIT_PACKAGES.render(GIT_RESULTS));
      helpers.push_back(HelperId::corvel_git_not_installed);
    }
    if (request.update) {
      checks.push_back(CHECK_OUTDATED.render(library, arguments.repositories));
      helpers.push_back(HelperId::corvel_outdated);
    }
    script.add_own({r_call(CHECK_INSTALLED, checks), std::move(helpers)});
  }
  if (request.deps) script.add_own(project_verify_statement(request, library));
  return script.text();
}

}  // namespace corvel
