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
    "if (!dir.create(lib, recursive = TRUE) && !dir.exists(lib)) stop(\"cannot create library \", lib, call. = FALSE) "
    "} })",
    {"library"});
constexpr text::Template PERSONAL_LIB("personal_lib <- {block}", {"block"});
constexpr std::string_view PERSONAL_LIB_FIRST =
    "if (file.access(.libPaths()[1], 2) != 0) .libPaths(c(personal_lib, .libPaths()))";
constexpr text::Template UPDATE("update.packages(ask = FALSE, lib.loc = {library}, repos = c({repositories}){common})",
                                {"library", "repositories", "common"});
constexpr text::Template INSTALL("install.packages({packages}, repos = c({repositories}){lib_argument}{common})",
                                 {"packages", "repositories", "lib_argument", "common"});
constexpr text::Template PACKAGES("c({packages})", {"packages"});
// Whether package `p` is wholly installed in the library: R writes Meta/package.rds last, so a
// folder that an interrupted install left behind does not count.
constexpr text::Template COMPLETE_INSTALLATION(
    "function(p) nzchar(system.file(package = p, lib.loc = {library})) && "
    "file.exists(file.path({library}, p, \"Meta\", \"package.rds\"))",
    {"library"});
// The requested packages that are not yet wholly installed in the target library.
constexpr text::Template PACKAGES_NOT_INSTALLED("Filter(Negate({complete}), c({packages}))", {"complete", "packages"});
constexpr std::string_view STATEMENT_SEPARATOR = "; ";

// Where the installs go: the named library, or else R's first one once the preamble has run.
constexpr std::string_view FIRST_LIBRARY = ".libPaths()[1]";

// A copy of a requested package that R could not replace stays where it was, or is put back
// from R's backup. Two things tell it from a new copy, noted just before the install:
// - the identity of its DESCRIPTION (size, modification and status-change times, digest),
//   both in the package's folder and in the backup folder of an install that is running at
//   the same time; R moves a copy to its backup and back without touching it, and every
//   install writes a new DESCRIPTION. That holds where the folder can't be written to.
// - on Windows, where R backs up and restores by copying, which gives the DESCRIPTION a new
//   identity: a marker file put into the folder, named after this R process so that no package
//   ships it and overlapping runs leave each other's alone, which is copied along; whatever R
//   installs anew comes without it. Elsewhere R moves copies, and a marker would only be left
//   behind when R is ended on a signal before the check takes it away again.
// The variable it sets holds the marker's name, the marked packages, the identities and the
// function that takes them, for the installed-check.
constexpr text::Template MARK_PREVIOUS_COPIES(
    "corvel_previous <- local({ lib <- {library}; packages <- c({packages}); here <- list.files(lib); "
    "description <- function(folder) { file <- file.path(folder, \"DESCRIPTION\"); "
    "info <- file.info(file, extra_cols = FALSE); "
    "if (is.na(info$size)) NULL else list(info$size, info$mtime, info$ctime, unname(tools::md5sum(file))) }; "
    "copies <- intersect(packages, here); locked <- substring(intersect(paste0(\"00LOCK-\", packages), here), 8); "
    "folders <- c(file.path(lib, copies), file.path(lib, paste0(\"00LOCK-\", locked), locked)); "
    "marker <- paste0({marker}, Sys.getpid(), \"-\", basename(tempdir())); "
    "marked <- if (.Platform$OS.type == \"windows\") copies[file.create(file.path(lib, copies, marker), "
    "showWarnings = FALSE)] else character(); "
    "list(marker = marker, marked = marked, "
    "description = description, "
    "copies = Filter(Negate(is.null), setNames(lapply(folders, description), c(copies, locked)))) })",
    {"library", "packages", "marker"});

// The packages that update.packages should have updated in the library but that are still
// older than their repository's version.
constexpr text::Template OUTDATED(
    "suppressWarnings(rownames(old.packages(lib.loc = {library}, repos = c({repositories}))))",
    {"library", "repositories"});

// install.packages, update.packages and remotes::install_git only warn when a package can't be
// installed, so R would end with status 0 after a failed install. This last statement turns
// into an error a requested package that is not wholly installed in the target library or is
// still its previous copy, a git package not built from the commit that its ref names now (as
// remotes resolves it; remotes writes that commit as RemoteSha), and a package that an update
// left outdated; and it takes this run's markers away again. `previous`, `git`, `sources` and
// `outdated` are NULL when there are none.
constexpr text::Template VERIFY_INSTALLED(
    "local({ lib <- {library}; previous <- {previous}; "
    "marker <- file.path(lib, previous$marked, previous$marker); "
    "unchanged <- function(p, before) identical(previous$description(file.path(lib, p)), before); "
    "kept <- c(previous$marked[file.exists(marker)], "
    "names(previous$copies)[unlist(Map(unchanged, names(previous$copies), previous$copies))]); "
    "unlink(marker); git <- {git}; sources <- {sources}; "
    "complete <- {complete}; "
    "installed <- function(p) !is.na(p) && complete(p) && !p %in% kept; "
    "commit <- function(source) tryCatch(remotes:::remote_sha(do.call(remotes:::git_remote, source)), "
    "error = function(e) NA_character_); "
    "same_commit <- function(p, source) { sha <- commit(source); !is.na(sha) && "
    "identical(sha, unname(read.dcf(file.path(lib, p, \"DESCRIPTION\"), \"RemoteSha\")[1, 1])) }; "
    "cran <- c({packages}); "
    "missing <- c(cran[!vapply(cran, installed, NA)], ifelse(is.na(git), names(git), git)"
    "[!vapply(seq_along(git), function(i) installed(git[[i]]) && same_commit(git[[i]], sources[[i]]), NA)]); "
    "outdated <- {outdated}; "
    "problems <- c(if (length(missing) > 0) paste0(\"these packages were not installed: \", "
    "paste(unique(missing), collapse = \", \")), "
    "if (length(outdated) > 0) paste0(\"these packages were not updated: \", paste(outdated, collapse = \", \"))); "
    "if (length(problems) > 0) stop(paste(problems, collapse = \"\n\"), call. = FALSE) })",
    {"library", "previous", "git", "sources", "complete", "packages", "outdated"});
constexpr std::string_view PREVIOUS_COPIES = "corvel_previous";
constexpr std::string_view CHECKED_LIBRARY = "lib";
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
    statements.push_back(UPDATE.render(request.library ? library : std::string(LIBRARY_BLOCK), arguments.repositories,
                                       arguments.common));
  }
  // Packages that are left as they are have no copy to mark: only missing ones are installed.
  const bool mark_previous_copies = !request.packages.empty() && !request.skip_installed;
  if (mark_previous_copies)
    statements.push_back(MARK_PREVIOUS_COPIES.render(library, packages, r_string(PREVIOUS_COPY_MARKER)));
  if (!request.packages.empty()) {
    const std::string to_install = request.skip_installed
                                       ? PACKAGES_NOT_INSTALLED.render(COMPLETE_INSTALLATION.render(library), packages)
                                       : PACKAGES.render(packages);
    statements.push_back(INSTALL.render(to_install, arguments.repositories, arguments.lib, arguments.common));
  }
  if (!request.git.empty() || request.deps) bootstrap_remotes();
  const std::vector<std::string> git = git_statements(request, arguments);
  statements.insert(statements.end(), git.begin(), git.end());
  if (request.deps) statements.push_back(project_install_statement(request, arguments));

  if (!request.packages.empty() || !git.empty() || request.update) {
    statements.push_back(VERIFY_INSTALLED.render(
        library, mark_previous_copies ? PREVIOUS_COPIES : R_NULL, git.empty() ? R_NULL : GIT_RESULTS,
        git_source_list(request), COMPLETE_INSTALLATION.render(CHECKED_LIBRARY), packages,
        request.update ? OUTDATED.render(CHECKED_LIBRARY, arguments.repositories) : std::string(R_NULL)));
  }
  if (request.deps) statements.push_back(project_verify_statement(request, library));
  return join(statements, STATEMENT_SEPARATOR);
}

}  // namespace corvel
