// The statements of a project's dependencies (--deps): the check of its DESCRIPTION, the
// install through remotes, and the check that every declared dependency is there afterwards.
// The R code here holds no backslash, tilde or tab: on Linux and macOS it passes through R's
// shell-script front end, whose echo may read backslash escapes.
#include "script/project_deps.hpp"

#include "script/r_string.hpp"
#include "text/template.hpp"

namespace corvel {
namespace {

// remotes runs git (git:: and the other git-based remotes) through the system shell with the
// entry's URL, subfolder and ref unquoted; only characters that mean nothing to a shell may
// pass, and no part may start with "-", which git would read as an option. The split is the
// one remotes makes: at commas, white space trimmed.
constexpr text::Template PROJECT_CHECK(
    "local({ description <- file.path({dir}, \"DESCRIPTION\"); "
    "if (!file.exists(description) || dir.exists(description)) "
    "stop(\"no DESCRIPTION file in \", {dir}, call. = FALSE); "
    "fields <- tryCatch(read.dcf(description), error = function(e) "
    "stop(\"cannot read \", description, \": \", conditionMessage(e), call. = FALSE)); "
    "if (nrow(fields) != 1) stop(\"cannot read \", description, \": expected one record\", call. = FALSE); "
    "remotes <- if (\"Remotes\" %in% colnames(fields)) trimws(strsplit(fields[1, \"Remotes\"], \",\")[[1]]) "
    "else character(); "
    "unsafe <- remotes[nzchar(remotes) & (!grepl(\"^[A-Za-z0-9._/:@+-]+$\", remotes) | grepl(\"(^|:)-\", remotes))]; "
    "if (length(unsafe) > 0) stop(\"refusing Remotes entries with characters that a shell would read: \", "
    "paste(unsafe, collapse = \", \"), call. = FALSE) })",
    {"dir"});

// NA is remotes' word for the hard dependencies (Depends, Imports, LinkingTo), TRUE adds
// Suggests; the dependencies of the dependencies are always the hard ones. With upgrade =
// "never" a dependency that is already installed is left alone.
constexpr text::Template INSTALL_DEPS(
    "remotes::install_deps({dir}, dependencies = {dependencies}, upgrade = \"never\", "
    "repos = c({repositories}){lib_argument}{common})",
    {"dir", "dependencies", "repositories", "lib_argument", "common"});
constexpr std::string_view HARD_DEPENDENCIES = "NA";
constexpr std::string_view ALL_DEPENDENCIES = "TRUE";
constexpr std::string_view HARD_FIELDS = R"("Depends", "Imports", "LinkingTo")";
constexpr std::string_view ALL_FIELDS = R"("Depends", "Imports", "LinkingTo", "Suggests")";

// Each entry of the fields is "name" or "name (op version)", possibly across lines. A
// dependency that is already installed elsewhere on R's search path satisfies it, as it does
// for remotes.
constexpr text::Template VERIFY_DEPS(
    "local({ d <- read.dcf(file.path({dir}, \"DESCRIPTION\"), fields = c({fields}))[1, ]; "
    "deps <- trimws(unlist(strsplit(d[!is.na(d)], \",\", fixed = TRUE))); deps <- deps[nzchar(deps)]; "
    "base <- c(\"R\", rownames(installed.packages(.Library, priority = \"base\"))); "
    "satisfied <- function(dep) { name <- trimws(sub(\"[(].*\", \"\", dep)); if (name %in% base) return(TRUE); "
    "need <- trimws(sub(\")\", \"\", sub(\"^[^(]*[(]?\", \"\", dep), fixed = TRUE)); "
    "op <- sub(\"[^<>=!].*\", \"\", need); "
    "have <- tryCatch(packageVersion(name, lib.loc = c({library}, .libPaths())), error = function(e) NULL); "
    "!is.null(have) && (!nzchar(need) || isTRUE(tryCatch(op %in% c(\"<\", \"<=\", \">\", \">=\", \"==\", \"!=\") && "
    "match.fun(op)(have, package_version(trimws(substring(need, nchar(op) + 1)))), error = function(e) FALSE))) }; "
    "missing <- deps[!vapply(deps, satisfied, NA)]; "
    "if (length(missing) > 0) stop(\"these dependencies were not installed: \", "
    "paste(gsub(\"[[:space:]]+\", \" \", missing), collapse = \", \"), call. = FALSE) })",
    {"dir", "fields", "library"});

}  // namespace

std::string project_check_statement(const Request& request) { return PROJECT_CHECK.render(r_string(*request.deps)); }

std::string project_install_statement(const Request& request, const InstallArguments& arguments) {
  return INSTALL_DEPS.render(r_string(*request.deps), request.suggests ? ALL_DEPENDENCIES : HARD_DEPENDENCIES,
                             arguments.repositories, arguments.lib, arguments.common);
}

std::string project_verify_statement(const Request& request, std::string_view library) {
  return VERIFY_DEPS.render(r_string(*request.deps), request.suggests ? ALL_FIELDS : HARD_FIELDS, library);
}

}  // namespace corvel
