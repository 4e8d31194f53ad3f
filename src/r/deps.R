# corvel's R: a project's declared dependencies (--deps).

# The fields of the DESCRIPTION file in `dir`, named in lower case as remotes reads them (it
# acts on "REMOTES:" as on "Remotes:"); a field given under several spellings is kept under
# each. Stops the run, naming the file, when there is none, when it is not a regular file (a
# FIFO would hang the read) or when R can't read one record from it.
corvel_read_description <- function(dir) {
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
corvel_field_entries <- function(description, name) {
  entries <- trimws(unlist(strsplit(unname(description[names(description) == name]), ",", fixed = TRUE)))
  entries[nzchar(entries)]
}

# Whether a Remotes `entry` is safe to hand to remotes, which runs git with its URL, subfolder
# and ref unquoted in the system shell: only characters that mean nothing to a shell, and no
# part (between "/", ":" and "@") that starts with "-", which git would read as an option.
corvel_safe_remote <- function(entry) {
  allowed <- strsplit("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/:@+-", "")[[1]]
  parts <- strsplit(entry, "/|:|@")[[1]]
  all(strsplit(entry, "")[[1]] %in% allowed) && !any(startsWith(parts, "-"))
}

# Whether `name` is a package name by R's rule: an ASCII letter, then ASCII letters, digits and
# ".", at least two characters, no "." at the end.
corvel_is_package_name <- function(name) {
  letters <- c(utf8ToInt("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
  codes <- utf8ToInt(enc2utf8(name))
  length(codes) >= 2 && !anyNA(codes) && codes[1] %in% letters && !endsWith(name, ".") &&
    all(codes %in% c(letters, utf8ToInt("0123456789.")))
}

# Whether `entry` is a GitHub repository written OWNER/REPO that is safe to hand to a shell.
corvel_is_github_ref <- function(entry) {
  length(strsplit(entry, "/", fixed = TRUE)[[1]]) == 2 && !endsWith(entry, "/") && !grepl(":|@", entry) &&
    corvel_safe_remote(entry)
}

# The entries of the project's Config/Needs/`type` fields, for each of `types`.
corvel_needs <- function(description, types) {
  unlist(lapply(paste0("config/needs/", tolower(types)), function(field) corvel_field_entries(description, field)))
}

# Stops the run before anything is installed when the project in `dir` has no DESCRIPTION that
# R can read, when its Remotes field holds an entry that is not safe to hand to a shell, or
# when the Config/Needs fields of `needs` hold an entry that is neither a package name nor a
# GitHub repository written OWNER/REPO.
corvel_check_project <- function(dir, needs = character()) {
  description <- corvel_read_description(dir)
  remotes <- corvel_field_entries(description, "remotes")
  unsafe <- remotes[!vapply(remotes, corvel_safe_remote, NA)]
  if (length(unsafe) > 0) {
    stop("refusing Remotes entries with characters that a shell would read: ",
         paste(unsafe, collapse = ", "), call. = FALSE)
  }
  entries <- corvel_needs(description, needs)
  odd <- entries[!vapply(entries, function(e) corvel_is_package_name(e) || corvel_is_github_ref(e), NA)]
  if (length(odd) > 0) {
    stop("refusing Config/Needs entries that are neither a package name nor owner/repo: ",
         paste(odd, collapse = ", "), call. = FALSE)
  }
  invisible(TRUE)
}

# Installs into `lib` what the project in `dir` lists in its Config/Needs fields of `types`:
# packages that are not installed yet from `repos`, and GitHub repositories through remotes.
# Returns the entries that are not installed afterwards. `...` goes to every install.
corvel_install_needs <- function(dir, types, lib, repos, ...) {
  entries <- corvel_needs(corvel_read_description(dir), types)
  names <- entries[vapply(entries, corvel_is_package_name, NA)]
  missing <- names[!vapply(names, corvel_satisfied, NA, lib = lib)]
  if (length(missing)) install.packages(missing, repos = repos, lib = lib, ...)
  installed <- function(ref) {
    url <- paste0("https://github.com/", ref, ".git")
    p <- corvel_try(remotes::install_git(url, lib = lib, upgrade = "never", repos = repos, ...))
    !is.na(p) && corvel_satisfied(p, lib)
  }
  refs <- setdiff(entries, names)
  c(names[!vapply(names, corvel_satisfied, NA, lib = lib)], refs[!vapply(refs, installed, NA)])
}

# `text` with every run of white space (line breaks of a folded field too) made one space.
corvel_squash <- function(text) {
  spaced <- chartr(intToUtf8(c(9L, 10L, 13L)), "   ", text)
  trimws(gsub(" {2,}", " ", spaced))
}

# The name and the version requirement (">= 1.0", or "" for none) of a dependency `entry`,
# "name" or "name (op version)", possibly across lines.
corvel_requirement <- function(entry) {
  parts <- strsplit(entry, "(", fixed = TRUE)[[1]]
  need <- if (length(parts) < 2) "" else corvel_squash(sub(")", "", parts[2], fixed = TRUE))
  c(name = trimws(parts[1]), need = need)
}

# Whether `version` meets the requirement `need` (">= 1.0"; "" meets every version).
corvel_meets <- function(version, need) {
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
corvel_satisfied <- function(entry, lib) {
  requirement <- corvel_requirement(entry)
  base <- c("R", rownames(installed.packages(.Library, priority = "base")))
  if (requirement[["name"]] %in% base) return(TRUE)
  have <- tryCatch(packageVersion(requirement[["name"]], lib.loc = c(lib, .libPaths())), error = function(e) NULL)
  !is.null(have) && corvel_meets(have, requirement[["need"]])
}

# The dependencies that the project in `dir` declares in `fields` (lower case).
corvel_declared <- function(dir, fields) {
  description <- corvel_read_description(dir)
  unlist(lapply(fields, function(field) corvel_field_entries(description, field)))
}

# Installs anew into `lib` the declared dependencies that are still missing or older than the
# project requires, and only those: the version `repos` offer now where it meets the
# requirement, else the newest one from a repository's archive that does, through remotes.
# `...` goes to every install.
corvel_upgrade_dependencies <- function(dir, fields, lib, repos, ...) {
  deps <- corvel_declared(dir, fields)
  unmet <- lapply(deps[!vapply(deps, corvel_satisfied, NA, lib = lib)], corvel_requirement)
  if (!length(unmet)) return(invisible())
  available <- available.packages(repos = repos)
  offered <- function(r) {
    version <- available[match(r[["name"]], rownames(available)), "Version"]
    !is.na(version) && corvel_meets(version, r[["need"]])
  }
  now <- vapply(unmet, offered, NA)
  current <- vapply(unmet[now], function(r) r[["name"]], "")
  if (length(current)) install.packages(current, repos = repos, lib = lib, ...)
  for (r in unmet[!now]) {
    tryCatch(remotes::install_version(r[["name"]], r[["need"]], repos = repos, lib = lib, upgrade = "never", ...),
             error = function(e) message("cannot install ", r[["name"]], " (", r[["need"]], "): ", conditionMessage(e)))
  }
}

# Stops the run, naming them, when dependencies that the project in `dir` declares in
# `fields` (lower case) are not installed in `lib` or on R's search path, or are older than
# the project requires, or when `needs` names Config/Needs entries that were not installed.
corvel_check_dependencies <- function(dir, fields, lib, needs = NULL) {
  deps <- corvel_declared(dir, fields)
  missing <- c(deps[!vapply(deps, corvel_satisfied, NA, lib = lib)], needs)
  if (length(missing) > 0) {
    stop("these dependencies were not installed: ",
         paste(corvel_squash(missing), collapse = ", "), call. = FALSE)
  }
  invisible(TRUE)
}
