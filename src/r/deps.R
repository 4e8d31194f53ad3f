# corvel's R: a project's declared dependencies (--deps).

# The fields of the DESCRIPTION file in `dir`, named in lower case as remotes reads them (it
# acts on "REMOTES:" as on "Remotes:"); a field given under several spellings is kept under
# each. Stops the run, naming the file, when there is none, when it is not a regular file (a
# FIFO would hang the read) or when R can't read one record from it.
read_description <- function(dir) {
  file <- file.path(dir, "DESCRIPTION")
  info <- file.info(file, extra_cols = FALSE)
  if (is.na(info$size) || info$isdir) stop("no DESCRIPTION file in ", dir, call. = FALSE)
  # R can't tell a FIFO or a device from a regular file; an empty file has no record anyway.
  if (info$size == 0) stop("cannot read ", file, ": empty or not a regular file", call. = FALSE)
  fields <- tryCatch(read.dcf(file), error = function(e) {
    stop("cannot read ", file, ": ", conditionMessage(e), call. = FALSE)
  })
  if (nrow(fields) != 1) stop("cannot read ", file, ": expected one record", call. = FALSE)
  values <- fields[1, ]
  names(values) <- tolower(colnames(fields))
  values[!is.na(values)]
}

# The entries of the field `name` (lower case) of a `description`, split at commas as remotes
# splits them, white space trimmed, empty ones dropped.
field_entries <- function(description, name) {
  entries <- trimws(unlist(strsplit(unname(description[names(description) == name]), ",", fixed = TRUE)))
  entries[nzchar(entries)]
}

# Whether a Remotes `entry` is safe to hand to remotes, which runs git with its URL, subfolder
# and ref unquoted in the system shell: only characters that mean nothing to a shell, and no
# part (between "/", ":" and "@") that starts with "-", which git would read as an option.
is_safe_remote <- function(entry) {
  allowed <- strsplit("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/:@+-", "")[[1]]
  parts <- strsplit(entry, "/|:|@")[[1]]
  all(strsplit(entry, "")[[1]] %in% allowed) && !any(startsWith(parts, "-"))
}

# Whether `name` is a package name by R's rule: an ASCII letter, then ASCII letters, digits and
# ".", at least two characters, no "." at the end.
is_package_name <- function(name) {
  letters <- c(utf8ToInt("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
  codes <- utf8ToInt(enc2utf8(name))
  length(codes) >= 2 && !anyNA(codes) && codes[1] %in% letters && !endsWith(name, ".") &&
    all(codes %in% c(letters, utf8ToInt("0123456789.")))
}

# Whether `entry` is a GitHub repository written OWNER/REPO that is safe to hand to a shell.
is_github_ref <- function(entry) {
  length(strsplit(entry, "/", fixed = TRUE)[[1]]) == 2 && !endsWith(entry, "/") && !grepl(":|@", entry) &&
    is_safe_remote(entry)
}

# The entries of the project's Config/Needs/`type` fields, for each of `types`.
needs_entries <- function(description, types) {
  unlist(lapply(paste0("config/needs/", tolower(types)), function(field) field_entries(description, field)))
}

# Stops the run before anything is installed when the project of `run` has no DESCRIPTION that
# R can read, when its Remotes field holds an entry that is not safe to hand to a shell, or
# when the Config/Needs fields that the run names hold an entry that is neither a package name
# nor a GitHub repository written OWNER/REPO. Notes the project's declared dependencies and
# Config/Needs entries, and which of them are there already.
check_project <- function(run) {
  dir <- run$request$deps
  description <- read_description(dir)
  remotes <- field_entries(description, "remotes")
  unsafe <- remotes[!vapply(remotes, is_safe_remote, NA)]
  if (length(unsafe) > 0) {
    stop("refusing Remotes entries with characters that a shell would read: ",
         paste(unsafe, collapse = ", "), call. = FALSE)
  }
  needs <- needs_entries(description, as.character(run$request$needs))
  odd <- needs[!vapply(needs, function(e) is_package_name(e) || is_github_ref(e), NA)]
  if (length(odd) > 0) {
    stop("refusing Config/Needs entries that are neither a package name nor owner/repo: ",
         paste(odd, collapse = ", "), call. = FALSE)
  }
  fields <- c("depends", "imports", "linkingto", if (isTRUE(run$request$suggests)) "suggests")
  deps <- unlist(lapply(fields, function(field) field_entries(description, field)))
  run$project <- list(
    dir = dir, fields = fields,
    deps = deps, deps_before = vapply(deps, is_satisfied, NA, lib = run$lib, USE.NAMES = FALSE),
    needs = needs, needs_before = vapply(needs, function(e) is_package_name(e) && is_satisfied(e, run$lib), NA,
                                         USE.NAMES = FALSE),
    refs = list()
  )
  invisible(TRUE)
}

# Installs into the library of `run` what its project declares: the dependencies through
# remotes (the suggested ones too when the run asks for them), anew those that remotes left too
# old, and what the Config/Needs fields that the run names list.
install_project <- function(run) {
  project <- run$project
  options <- install_options(run)
  dependencies <- if (isTRUE(run$request$suggests)) TRUE else NA
  keep_going(do.call(remotes::install_deps, c(list(project$dir, dependencies = dependencies, upgrade = "never",
                                                    repos = run$repos, lib = run$lib), options)))
  upgrade_dependencies(project$deps, run$lib, run$repos, options)
  install_needs(run, options)
}

# Installs into the library of `run` what the project lists in the Config/Needs fields that the
# run names: packages that are not installed yet from the run's repositories, and GitHub
# repositories through remotes. `options` go to every install.
install_needs <- function(run, options) {
  entries <- run$project$needs
  names <- entries[vapply(entries, is_package_name, NA)]
  missing <- names[!vapply(names, is_satisfied, NA, lib = run$lib)]
  if (length(missing)) do.call(install.packages, c(list(missing, repos = run$repos, lib = run$lib), options))
  for (ref in setdiff(entries, names)) {
    url <- paste0("https://github.com/", ref, ".git")
    run$project$refs[[ref]] <- keep_going(do.call(remotes::install_git, c(list(url, lib = run$lib, upgrade = "never",
                                                                               repos = run$repos), options)))
  }
}

# `text` with every run of white space (line breaks of a folded field too) made one space.
squash <- function(text) {
  spaced <- chartr("\t\n\r", "   ", text)
  trimws(gsub(" {2,}", " ", spaced))
}

# The name and the version requirement (">= 1.0", or "" for none) of a dependency `entry`,
# "name" or "name (op version)", possibly across lines.
requirement <- function(entry) {
  parts <- strsplit(entry, "(", fixed = TRUE)[[1]]
  need <- if (length(parts) < 2) "" else squash(sub(")", "", parts[2], fixed = TRUE))
  c(name = trimws(parts[1]), need = need)
}

# Whether `version` meets the requirement `need` (">= 1.0"; "" meets every version).
meets <- function(version, need) {
  if (!nzchar(need)) return(TRUE)
  for (op in c("<=", ">=", "==", "!=", "<", ">")) {
    if (startsWith(need, op)) {
      wanted <- tryCatch(package_version(trimws(substring(need, nchar(op) + 1))), error = function(e) NULL)
      return(!is.null(wanted) && isTRUE(match.fun(op)(package_version(version), wanted)))
    }
  }
  FALSE
}

# Whether the dependency `entry` is satisfied by a copy installed in `lib` or elsewhere on R's
# search path, as remotes counts it. R itself and the base packages always are.
is_satisfied <- function(entry, lib) {
  requirement <- requirement(entry)
  base <- c("R", rownames(installed.packages(.Library, priority = "base")))
  if (requirement[["name"]] %in% base) return(TRUE)
  have <- tryCatch(packageVersion(requirement[["name"]], lib.loc = c(lib, .libPaths())), error = function(e) NULL)
  !is.null(have) && meets(have, requirement[["need"]])
}

# Whether `version` meets every requirement of `needs` (">= 1.0"; none meets every version).
meets_all <- function(version, needs) {
  all(vapply(needs, meets, NA, version = version))
}

# The version requirements that the dependency entries `deps` set, by package in the order of
# their first entries: a package named twice (in two fields, or with a lower and an upper
# bound) must meet both.
requirements_by_package <- function(deps) {
  parts <- lapply(deps, requirement)
  names <- vapply(parts, function(r) r[["name"]], "")
  needs <- vapply(parts, function(r) r[["need"]], "")
  sapply(unique(names), function(n) unique(needs[names == n & nzchar(needs)]), simplify = FALSE)
}

# Installs anew into `lib` those of the declared dependencies `deps` that are still missing or
# do not meet every version the project requires of them, and only those: the version `repos`
# offer now where it meets them all, else the newest one from a repository's archive that does,
# through remotes. `options` go to every install.
upgrade_dependencies <- function(deps, lib, repos, options = list()) {
  wanted <- requirements_by_package(deps)
  met <- function(name) {
    entries <- if (length(wanted[[name]])) paste0(name, " (", wanted[[name]], ")") else name
    all(vapply(entries, is_satisfied, NA, lib = lib))
  }
  unmet <- wanted[!vapply(names(wanted), met, NA)]
  if (!length(unmet)) return(invisible())
  available <- available.packages(repos = repos)
  offered <- available[match(names(unmet), rownames(available)), "Version"]
  now <- vapply(seq_along(unmet), function(i) !is.na(offered[[i]]) && meets_all(offered[[i]], unmet[[i]]), NA)
  if (any(now)) do.call(install.packages, c(list(names(unmet)[now], repos = repos, lib = lib), options))
  for (name in names(unmet)[!now]) {
    need <- paste(unmet[[name]], collapse = ", ")
    shown <- if (nzchar(need)) paste0(name, " (", need, ")") else name
    tryCatch(do.call(remotes::install_version, c(list(name, if (nzchar(need)) need, repos = repos, lib = lib,
                                                      upgrade = "never"), options)),
             error = function(e) message("cannot install ", shown, ": ", conditionMessage(e)))
  }
}

# The version of the first copy of `name` on the library path R uses with `lib` first; NA when
# there is none.
version_on_path <- function(name, lib) {
  tryCatch(as.character(packageVersion(name, lib.loc = unique(c(lib, .libPaths())))), error = function(e) NA_character_)
}

# What the project of `run` came to: a result for each declared dependency that was missing or
# too old before the run, and for each Config/Needs entry.
project_results <- function(run) {
  project <- run$project
  if (is.null(project)) return(list())
  lib <- run$lib
  one <- function(kind, entry, before_met, ref = NULL) {
    if (!is.null(ref)) {
      p <- project$refs[[ref]]
      if (is.null(p) || is.na(p) || !is_complete(p, lib)) {
        return(result(kind, if (is.null(p)) NA_character_ else p, ref, "failed", reason = "build_failed"))
      }
      return(result(kind, p, ref, "installed", after = installed_version(p, lib), repository = ref))
    }
    r <- requirement(entry)
    name <- r[["name"]]
    shown <- squash(entry)
    after <- version_on_path(name, lib)
    if (before_met) return(result(kind, name, shown, "already_installed", after, after))
    if (is_satisfied(entry, lib)) return(result(kind, name, shown, "installed", after = after))
    why <- why_failed(name, run)
    result(kind, name, shown, "failed", after = after, reason = why$reason, names = why$names)
  }
  deps <- Map(function(e, met) one("dependency", e, met), project$deps[!project$deps_before], FALSE)
  needs <- Map(function(e, met) if (is_package_name(e)) one("needs", e, met) else one("needs", e, met, ref = e),
               project$needs, project$needs_before)
  unname(c(deps, needs))
}
