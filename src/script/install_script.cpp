#include "script/install_script.hpp"

#include <vector>

#include "script/git_sources.hpp"
#include "script/install_arguments.hpp"
#include "script/project_deps.hpp"
#include "script/r_string.hpp"
#include "text/template.hpp"

namespace corvel {
namespace {

// A library that R is told to install into must exist; R creates only the personal library,
// and only when it asks interactively.
constexpr text::Template CREATE_LIBRARY(
    "local({ lib <- {library}; if (!dir.exists(lib)) { message(sprintf(\"Creating library: %s\", lib)); "
    "if (!dir.create(lib, recursive = TRUE) && !dir.exists(lib)) stop(\"cannot create library \", lib, call. = FALSE) } })",
    {"library"});
constexpr text::Template PERSONAL_LIB("personal_lib <- {block}", {"block"});
constexpr std::string_view PERSONAL_LIB_FIRST =
    "if (file.access(.libPaths()[1], 2) != 0) .libPaths(c(personal_lib, .libPaths()))";
constexpr text::Template UPDATE("update.packages(ask = FALSE, lib.loc = {library}, repos = c({repositories}){common})",
                                {"library", "repositories", "common"});
constexpr text::Template INSTALL("install.packages({packages}, repos = c({repositories}){lib_argument}{common})",
                                 {"packages", "repositories", "lib_argument", "common"});
constexpr text::Template PACKAGES("c({packages})", {"packages"});
// The requested packages that are not yet in the target library.
constexpr text::Template PACKAGES_NOT_INSTALLED(
    "Filter(function(p) !nzchar(system.file(package = p, lib.loc = {library})), c({packages}))",
    {"library", "packages"});
constexpr std::string_view STATEMENT_SEPARATOR = "; ";

// Where the installs go: the named library, or else R's first one once the preamble has run.
constexpr std::string_view FIRST_LIBRARY = ".libPaths()[1]";

// Marks the previous copies (PREVIOUS_COPY_MARKER). The variable it sets names the marked
// packages for the installed-check.
constexpr text::Template MARK_PREVIOUS_COPIES(
    "corvel_marked <- local({ lib <- {library}; p <- intersect(c({packages}), list.files(lib)); "
    "p[file.create(file.path(lib, p, {marker}), showWarnings = FALSE)] })",
    {"library", "packages", "marker"});

// install.packages and remotes::install_git only warn when a package can't be installed, so R
// would end with status 0 after a failed install. This last statement turns a requested
// package that is not in the target library, or whose previous copy is still there, into an
// error, and takes the markers away again. `marked` and `git` are NULL when there are none.
constexpr text::Template VERIFY_INSTALLED(
    "local({ lib <- {library}; marked <- {marked}; marker <- file.path(lib, marked, {marker}); "
    "kept <- marked[file.exists(marker)]; "
    "unlink(marker); git <- {git}; "
    "installed <- function(p) !is.na(p) && nzchar(system.file(package = p, lib.loc = lib)) && !p %in% kept; "
    "cran <- c({packages}); "
    "missing <- c(cran[!vapply(cran, installed, NA)], ifelse(is.na(git), names(git), git)[!vapply(git, installed, "
    "NA)]); "
    "if (length(missing) > 0) stop(\"these packages were not installed: \", "
    "paste(unique(missing), collapse = \", \"), call. = FALSE) })",
    {"library", "marked", "marker", "git", "packages"});
constexpr std::string_view MARKED_PACKAGES = "corvel_marked";
constexpr std::string_view R_NULL = "NULL";

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += separator;
    joined += items[i];
  }
  return joined;
}

std::string quoted_list(const std::vector<std::string>& texts) {
  std::vector<std::string> literals;
  literals.reserve(texts.size());
  for (const std::string& text : texts) literals.push_back(r_string(text));
  return join(literals, ", ");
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
  std::vector<std::string> statements = cran.setup;
  const std::string library = request.library ? r_string(*request.library) : std::string(FIRST_LIBRARY);
  const InstallArguments arguments = install_arguments(request, cran);
  const std::string packages = quoted_list(request.packages);

  const bool has_work = request.update || !request.packages.empty() || !request.git.empty() || request.deps;
  if (request.library && !has_work) return std::unexpected(RunError::message(NOTHING_TO_INSTALL));

  // A project that can't be read, or whose Remotes would reach a shell, stops the run before
  // anything is installed.
  if (request.deps) statements.push_back(project_check_statement(request));
  if (request.library) {
    statements.push_back(CREATE_LIBRARY.render(library));
  } else {
    statements.push_back(PERSONAL_LIB.render(LIBRARY_BLOCK));
    statements.emplace_back(PERSONAL_LIB_FIRST);
  }
  // remotes is loaded once, before its first use: Bioconductor's repositories are an R call to
  // it in every install, git sources and projects are installed by it.
  bool remotes_ready = false;
  auto bootstrap_remotes = [&] {
    if (remotes_ready) return;
    const std::vector<std::string> bootstrap = remotes_bootstrap_statements(request, cran, arguments);
    statements.insert(statements.end(), bootstrap.begin(), bootstrap.end());
    remotes_ready = true;
  };
  if (request.bioc) bootstrap_remotes();
  if (request.update) {
    statements.push_back(
        UPDATE.render(request.library ? library : std::string(LIBRARY_BLOCK), arguments.repositories, arguments.common));
  }
  // Packages that are left as they are have no copy to mark: only missing ones are installed.
  const bool mark_previous_copies = !request.packages.empty() && !request.skip_installed;
  if (mark_previous_copies) {
    statements.push_back(MARK_PREVIOUS_COPIES.render(library, packages, r_string(PREVIOUS_COPY_MARKER)));
  }
  if (!request.packages.empty()) {
    const std::string to_install =
        request.skip_installed ? PACKAGES_NOT_INSTALLED.render(library, packages) : PACKAGES.render(packages);
    statements.push_back(INSTALL.render(to_install, arguments.repositories, arguments.lib, arguments.common));
  }
  if (!request.git.empty() || request.deps) bootstrap_remotes();
  const std::vector<std::string> git = git_statements(request, arguments);
  statements.insert(statements.end(), git.begin(), git.end());
  if (request.deps) statements.push_back(project_install_statement(request, arguments));

  if (!request.packages.empty() || !git.empty()) {
    statements.push_back(VERIFY_INSTALLED.render(library, mark_previous_copies ? MARKED_PACKAGES : R_NULL,
                                                 r_string(PREVIOUS_COPY_MARKER), git.empty() ? R_NULL : GIT_RESULTS,
                                                 packages));
  }
  if (request.deps) statements.push_back(project_verify_statement(request, library));
  return join(statements, STATEMENT_SEPARATOR);
}

}  // namespace corvel
