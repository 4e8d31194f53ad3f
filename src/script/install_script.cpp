#include "script/install_script.hpp"

#include <vector>

#include "script/git_sources.hpp"
#include "script/r_string.hpp"
#include "text/format.hpp"

namespace corvel {
namespace {

constexpr std::string_view PERSONAL_LIB_TEMPLATE = "personal_lib <- {}";
constexpr std::string_view PERSONAL_LIB_FIRST =
    "if (file.access(.libPaths()[1], 2) != 0) .libPaths(c(personal_lib, .libPaths()))";
// Slots: the library, the repository list and the optional Ncpus argument.
constexpr std::string_view UPDATE_TEMPLATE = "update.packages(ask = FALSE, lib.loc = {}, repos = c({}){})";
// Slots: the packages, the repository list and the optional lib and Ncpus arguments.
constexpr std::string_view INSTALL_TEMPLATE = "install.packages({}, repos = c({}){}{})";
constexpr std::string_view PACKAGES_TEMPLATE = "c({})";
// The requested packages that are not yet in the target library. Slots: the library and the
// package list.
constexpr std::string_view PACKAGES_NOT_INSTALLED_TEMPLATE =
    "Filter(function(p) !nzchar(system.file(package = p, lib.loc = {})), c({}))";
constexpr std::string_view STATEMENT_SEPARATOR = "; ";

// Where the installs go: the named library, or else R's first one once the preamble has run.
constexpr std::string_view FIRST_LIBRARY = ".libPaths()[1]";

// Slots: the target library, the package list and the marker's name. The variable it sets
// names the marked packages for the installed-check.
constexpr std::string_view MARK_PREVIOUS_COPIES_TEMPLATE =
    "corvel_marked <- local({ lib <- {}; p <- intersect(c({}), list.files(lib)); "
    "p[file.create(file.path(lib, p, {}), showWarnings = FALSE)] })";

// install.packages and remotes::install_git only warn when a package can't be installed, so R
// would end with status 0 after a failed install. This last statement turns a requested
// package that is not in the target library, or whose previous copy is still there, into an
// error, and takes the markers away again. Slots: the target library, the marked packages
// (or NULL), the marker's name, the git results (or NULL) and the package list.
constexpr std::string_view VERIFY_INSTALLED_TEMPLATE =
    "local({ lib <- {}; marked <- {}; marker <- file.path(lib, marked, {}); kept <- marked[file.exists(marker)]; "
    "unlink(marker); git <- {}; "
    "installed <- function(p) !is.na(p) && nzchar(system.file(package = p, lib.loc = lib)) && !p %in% kept; "
    "cran <- c({}); "
    "missing <- c(cran[!vapply(cran, installed, NA)], ifelse(is.na(git), names(git), git)[!vapply(git, installed, "
    "NA)]); "
    "if (length(missing) > 0) stop(\"these packages were not installed: \", "
    "paste(unique(missing), collapse = \", \"), call. = FALSE) })";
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

std::expected<std::string, RunError> build_install_script(const Cli& cli, std::string_view repository) {
  std::vector<std::string> statements;
  const std::string library = cli.library ? r_string(*cli.library) : std::string(FIRST_LIBRARY);
  const std::string repositories = repository_list(cli, repository);
  const std::string packages = quoted_list(cli.packages);

  if (!cli.library) {
    statements.push_back(text::format(PERSONAL_LIB_TEMPLATE, {LIBRARY_BLOCK}));
    statements.emplace_back(PERSONAL_LIB_FIRST);
  }
  if (cli.update) {
    statements.push_back(
        text::format(UPDATE_TEMPLATE, {cli.library ? library : LIBRARY_BLOCK, repositories, jobs_argument(cli)}));
  }
  // Packages that are left as they are have no copy to mark: only missing ones are installed.
  const bool mark_previous_copies = !cli.packages.empty() && !cli.skip_installed;
  if (mark_previous_copies) {
    statements.push_back(
        text::format(MARK_PREVIOUS_COPIES_TEMPLATE, {library, packages, r_string(PREVIOUS_COPY_MARKER)}));
  }
  if (!cli.packages.empty()) {
    const std::string to_install = cli.skip_installed
                                       ? text::format(PACKAGES_NOT_INSTALLED_TEMPLATE, {library, packages})
                                       : text::format(PACKAGES_TEMPLATE, {packages});
    statements.push_back(
        text::format(INSTALL_TEMPLATE, {to_install, repositories, lib_argument(cli), jobs_argument(cli)}));
  }
  const std::vector<std::string> git = git_statements(cli, repository);
  statements.insert(statements.end(), git.begin(), git.end());
  if (statements.empty()) return std::unexpected(RunError::message(NOTHING_TO_INSTALL));

  if (!cli.packages.empty() || !git.empty()) {
    statements.push_back(text::format(VERIFY_INSTALLED_TEMPLATE,
                                      {library, mark_previous_copies ? MARKED_PACKAGES : R_NULL,
                                       r_string(PREVIOUS_COPY_MARKER), git.empty() ? R_NULL : GIT_RESULTS, packages}));
  }
  return join(statements, STATEMENT_SEPARATOR);
}

}  // namespace corvel
