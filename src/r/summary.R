# corvel's R: what a run did, told at its end.
#
# R's own messages are translated, so none of this reads them: every status comes from the
# library, the repositories' index and what the run noted before it installed anything.

# The version of the wholly installed copy of `p` in `lib`, as its DESCRIPTION writes it; NA
# when there is none. In a C locale R can't join a library's non-ASCII name with a name marked
# as UTF-8 into a path; no package has such a name.
installed_version <- function(p, lib) {
  tryCatch(if (is_complete(p, lib)) read.dcf(file.path(lib, p, "DESCRIPTION"), "Version")[1] else NA_character_,
           error = function(e) NA_character_)
}

# The installed versions of `packages` in `lib`, named by package.
installed_versions <- function(packages, lib) {
  vapply(as.character(packages), installed_version, "", lib = lib)
}

# The version of every package wholly installed in `lib`, named by package.
library_versions <- function(lib) {
  here <- list.files(lib)
  installed_versions(here[file.exists(file.path(lib, here, "Meta", "package.rds"))], lib)
}

# The repositories' index, as install.packages read it in this session (R keeps it in the
# session's folder); NULL when it can't be read.
repository_index <- function(run) {
  if (is.null(run$index)) {
    run$index <- tryCatch(suppressWarnings(available.packages(repos = run$repos)), error = function(e) NULL)
  }
  run$index
}

# The names in the index closest to `p`, when one is close: a slip of a letter or two.
closest_names <- function(p, index) {
  names <- rownames(index)
  if (!length(names)) return(character())
  distance <- drop(adist(p, names, ignore.case = TRUE))
  near <- distance <= min(2, max(1, nchar(p) %/% 2))
  head(names[near][order(distance[near])], 3)
}

# Why `p`, which is not installed, failed: a list of the reason ("compiler_needed",
# "bioc_unreachable", "not_found", "dependency_failed" or "build_failed") and the names it
# concerns (the packages that need compiling, the Bioconductor repositories not reached, the
# closest names, the dependencies that failed).
why_failed <- function(p, run) {
  if (p %in% names(run$compiler_needed)) return(list(reason = "compiler_needed", names = run$compiler_needed[[p]]))
  index <- repository_index(run)
  if (is.null(index) || !p %in% rownames(index)) {
    # Not found where the run looked, and it could not look in Bioconductor.
    bioc <- bioc_failure(run)
    if (!is.null(bioc)) return(bioc)
    return(list(reason = "not_found", names = if (!is.null(index)) closest_names(p, index) else character()))
  }
  needed <- tools::package_dependencies(p, db = index, which = c("Depends", "Imports", "LinkingTo"), recursive = TRUE)[[1]]
  paths <- unique(c(run$lib, .libPaths()))
  failed <- needed[is.na(vapply(needed, find_copy, "", paths = paths))]
  if (length(failed)) list(reason = "dependency_failed", names = failed) else list(reason = "build_failed", names = character())
}

# One result: what `requested` (a package name, NAME@VERSION, a path, a git source) of the
# `kind` came to; `message` is what the summary tells of the reason besides its `names`.
result <- function(kind, name, requested, status, before = NA_character_, after = NA_character_,
                   reason = NA_character_, names = character(), repository = NA_character_, offered = NA_character_,
                   message = NA_character_) {
  list(kind = kind, name = name, requested = requested, status = status, before = before, after = after,
       reason = reason, names = names, repository = repository, offered = offered, message = message)
}

# The status of a package that is installed as asked, with `before` and `after` its versions
# before the run and now: "installed", or "updated" when another version was there.
installed_status <- function(before, after) {
  if (!is.na(before) && before != after) "updated" else "installed"
}

# The result of package `p` of the `kind`, installed now at version `after`, when it lacks a
# hard dependency; NULL when it has them all.
lacking_result <- function(kind, p, requested, before, after, lib) {
  lacking <- missing_dependencies(p, lib)
  if (length(lacking)) result(kind, p, requested, "failed", before, after, "missing_dependencies", lacking)
}

# What each package that `run` asked for by name came to.
name_results <- function(run) {
  lib <- run$lib
  if (is.null(run$kept)) run$kept <- if (is.null(run$previous)) character() else kept_copies(run$previous)
  from <- function(p) {
    index <- repository_index(run)
    if (!is.null(index) && p %in% rownames(index)) index[p, "Repository"] else NA_character_
  }
  one <- function(i) {
    p <- run$packages[i]
    before <- run$before[[i]]
    after <- installed_version(p, lib)
    if (is.na(after) || p %in% run$kept) {
      why <- why_failed(p, run)
      offered <- if (why$reason == "not_found") NA_character_ else repository_index(run)[p, "Version"]
      status <- if (is.na(after)) "failed" else "kept"
      return(result("package", p, p, status, before, after, why$reason, why$names, offered = offered))
    }
    lacking <- lacking_result("package", p, p, before, after, lib)
    if (!is.null(lacking)) return(lacking)
    if (run$skip && !is.na(before)) return(result("package", p, p, "already_installed", before, after))
    result("package", p, p, installed_status(before, after), before, after, repository = from(p))
  }
  lapply(seq_along(run$packages), one)
}

# What an update of `run` changed, besides the packages `told` of the other results: a result
# for each package whose version changed, and a failure for each that is still older than the
# repositories offer.
update_results <- function(run, told = character()) {
  if (is.null(run$library_before)) return(list())
  now <- library_versions(run$lib)
  before <- run$library_before
  changed <- names(before)[names(before) %in% names(now) & before != now[names(before)]]
  changed <- setdiff(changed, told)
  results <- lapply(changed, function(p) result("update", p, p, "updated", before[[p]], now[[p]]))
  for (p in setdiff(outdated(run$lib, run$repos), told)) {
    results <- c(results, list(result("update", p, p, "failed", unname(before[p]), unname(now[p]), "not_updated")))
  }
  results
}

# The summary line of result `r` of `run`.
summary_line <- function(r, run) {
  name <- if (is.na(r$name)) r$requested else r$name
  from <- if (r$requested != name) paste0(" (from ", r$requested, ")") else ""
  # A quiet run shows the build logs of failed packages, and R's messages for the rest.
  logs <- if (is.null(run$logs)) {
    "R's output above"
  } else if (name %in% run$logs_shown) {
    "its build log above"
  } else {
    "R's messages above"
  }
  searched <- paste0("(searched ", toString(shown_urls(run$repos)), ")")
  why <- switch(as.character(r$reason),
    not_found = paste0("not found in any repository ", searched,
                       if (length(r$names)) paste0("; closest names: ", toString(r$names))),
    version_not_found = paste("version", toString(r$names), "not found in any repository", searched),
    not_a_package = paste("not a package:", toString(r$names)),
    clone_failed = paste0("cannot clone the repository (see ", logs, ")"),
    ref_not_found = paste("the repository has no branch, tag or commit", toString(r$names)),
    dependency_failed = paste("its dependency", toString(r$names), if (is.na(r$message)) "failed" else r$message),
    cannot_load = paste("cannot be loaded:", r$message),
    missing_dependencies = paste("installed without its dependencies", toString(r$names)),
    build_failed = paste0("failed to build or install (see ", logs, ")"),
    compiler_needed = paste0("a compiler is needed to build ", toString(r$names), " (", run$toolchain_missing,
                             " is not found)"),
    not_updated = "still older than the version its repositories offer",
    bioc_unreachable = if (length(r$names)) {
      paste("Bioconductor's repositories could not be reached:", toString(r$names))
    } else {
      "Bioconductor could not be asked which release to use (R_BIOC_VERSION names one)"
    },
    "")
  line <- switch(r$status,
    installed = paste(name, r$after, "installed in", run$lib),
    updated = paste(name, "updated", r$before, "->", r$after),
    already_installed = paste(name, r$after, "already installed"),
    kept = paste0(name, " ", r$before, " kept, ", if (!is.na(r$offered)) paste0(r$offered, " "), "failed: ", why),
    paste0(name, if (!is.na(r$after)) paste0(" ", r$after), " failed: ", why))
  paste0(line, from)
}

# Prints the summary of `results` on standard error: a line for each, then the counts and the
# time since R started, then a hint for each shared library that a package can't be loaded
# without.
print_summary <- function(run, results) {
  if (!length(results)) return(invisible())
  statuses <- vapply(results, function(r) r$status, "")
  counts <- c(installed = sum(statuses == "installed"), updated = sum(statuses == "updated"),
              `already installed` = sum(statuses == "already_installed"),
              failed = sum(statuses %in% c("failed", "kept")))
  counts <- counts[counts > 0]
  seconds <- proc.time()[["elapsed"]]
  seconds <- round(seconds, if (seconds < 10) 1 else 0)
  message("Summary:")
  for (r in results) message("  ", summary_line(r, run))
  message(paste(counts, names(counts), collapse = ", "), " in ", seconds, " s")
  for (hint in load_hints(run)) message(hint)
}
