# corvel's R: what a run did, told at its end.
#
# R's own messages are translated, so none of this reads them: every status comes from the
# library, the repositories' index and what the run noted before it installed anything.

# The version of the wholly installed copy of `p` in `lib`; NA when there is none. In a C locale
# R can't join a library's non-ASCII name with a name marked as UTF-8 into a path; no package
# has such a name.
corvel_version <- function(p, lib) {
  tryCatch(if (corvel_complete(p, lib)) read.dcf(file.path(lib, p, "DESCRIPTION"), "Version")[1] else NA_character_,
           error = function(e) NA_character_)
}

# Notes, before anything is installed, what the summary compares with: the requested `packages`
# and the version of each in `lib`, the repositories `repos`, whether `skip` leaves the present
# ones alone, and, when asked for, the `report` writer and the `logs` of a quiet run. When R ends
# before the installed-check (an error), the report is written all the same.
corvel_start <- function(lib, packages, repos, skip = FALSE, report = NULL, logs = NULL) {
  # R holds its warnings back until the whole expression ends, which would put them after the
  # summary and the installed-check's error; shown as they come, they stay with the output of
  # the install that caused them.
  if (getOption("warn") == 0) options(warn = 1)
  # R would compile each of corvel's helpers on its first call, which costs more than running
  # them does: a run with nothing to do took a fifth longer. R's own packages come compiled.
  invisible(compiler::enableJIT(0))
  run <- new.env()
  run$lib <- lib
  run$packages <- packages
  run$before <- vapply(packages, corvel_version, "", lib = lib, USE.NAMES = FALSE)
  # Read when first needed: Bioconductor's repositories come from remotes, which may not be
  # loaded yet.
  delayedAssign("repos", repos, assign.env = run)
  run$skip <- skip
  run$report <- report
  run$logs <- logs
  if (!is.null(report)) {
    reg.finalizer(run, function(e) if (is.null(e$status)) try(e$report(e, corvel_results(e), 1L)), onexit = TRUE)
  }
  run
}

# The repositories' index, as install.packages read it in this session (R keeps it in the
# session's folder); NULL when it can't be read.
corvel_index <- function(run) {
  if (is.null(run$index)) {
    run$index <- tryCatch(suppressWarnings(available.packages(repos = run$repos)), error = function(e) NULL)
  }
  run$index
}

# The names in the index closest to `p`, when one is close: a slip of a letter or two.
corvel_closest <- function(p, index) {
  names <- rownames(index)
  if (!length(names)) return(character())
  distance <- drop(adist(p, names, ignore.case = TRUE))
  near <- distance <= min(2, max(1, nchar(p) %/% 2))
  head(names[near][order(distance[near])], 3)
}

# Why `p`, which is not installed, failed: a list of the reason ("not_found",
# "dependency_failed" or "build_failed") and the names it concerns (the closest names, the
# dependencies that failed).
corvel_failure <- function(p, run) {
  index <- corvel_index(run)
  if (is.null(index) || !p %in% rownames(index)) {
    return(list(reason = "not_found", names = if (!is.null(index)) corvel_closest(p, index) else character()))
  }
  needed <- tools::package_dependencies(p, db = index, which = c("Depends", "Imports", "LinkingTo"), recursive = TRUE)[[1]]
  paths <- unique(c(run$lib, .libPaths()))
  failed <- needed[is.na(vapply(needed, corvel_find, "", paths = paths))]
  if (length(failed)) list(reason = "dependency_failed", names = failed) else list(reason = "build_failed", names = character())
}

# One result: what `requested` (a package name or a git source) came to.
corvel_result <- function(name, requested, status, before = NA_character_, after = NA_character_, reason = NA_character_,
                          names = character(), repository = NA_character_, offered = NA_character_) {
  list(name = name, requested = requested, status = status, before = before, after = after, reason = reason,
       names = names, repository = repository, offered = offered)
}

# What each requested package of `run` and each git source came to, as results. `kept` names
# the old copies that R put back, `git` the git packages that were not installed, `git_packages`
# what each git source's install returned (keyed by clone URL), `outdated` what an update left.
corvel_results <- function(run, kept = NULL, git = NULL, git_packages = NULL, outdated = NULL) {
  lib <- run$lib
  from <- function(p) {
    index <- corvel_index(run)
    if (!is.null(index) && p %in% rownames(index)) index[p, "Repository"] else NA_character_
  }
  one <- function(i) {
    p <- run$packages[i]
    before <- run$before[i]
    after <- corvel_version(p, lib)
    if (is.na(after) || p %in% kept) {
      why <- corvel_failure(p, run)
      offered <- if (why$reason == "not_found") NA_character_ else corvel_index(run)[p, "Version"]
      status <- if (is.na(after)) "failed" else "kept"
      return(corvel_result(p, p, status, before, after, why$reason, why$names, offered = offered))
    }
    lacking <- corvel_missing_dependencies(p, lib)
    if (length(lacking)) return(corvel_result(p, p, "failed", before, after, "missing_dependencies", lacking))
    if (run$skip && !is.na(before)) return(corvel_result(p, p, "already_installed", before, after))
    status <- if (!is.na(before) && before != after) "updated" else "installed"
    corvel_result(p, p, status, before, after, repository = from(p))
  }
  results <- lapply(seq_along(run$packages), one)
  for (url in names(git_packages)) {
    p <- git_packages[[url]]
    after <- if (is.na(p)) NA_character_ else corvel_version(p, lib)
    lacking <- if (is.na(after)) character() else corvel_missing_dependencies(p, lib)
    result <- if (is.na(after) || p %in% git || url %in% git) {
      corvel_result(p, url, "failed", after = after, reason = "build_failed")
    } else if (length(lacking)) {
      corvel_result(p, url, "failed", after = after, reason = "missing_dependencies", names = lacking)
    } else {
      corvel_result(p, url, "installed", after = after, repository = url)
    }
    results <- c(results, list(result))
  }
  for (p in outdated) {
    results <- c(results, list(corvel_result(p, p, "failed", after = corvel_version(p, lib), reason = "not_updated")))
  }
  results
}

# The summary line of result `r` of `run`.
corvel_summary_line <- function(r, run) {
  name <- if (is.na(r$name)) r$requested else r$name
  from <- if (r$requested != name) paste0(" (from ", r$requested, ")") else ""
  logs <- if (is.null(run$logs)) "R's output above" else "its build log above"
  why <- switch(as.character(r$reason),
    not_found = paste0("not found in any repository (searched ", toString(run$repos), ")",
                       if (length(r$names)) paste0("; closest names: ", toString(r$names))),
    dependency_failed = paste("its dependency", toString(r$names), "failed"),
    missing_dependencies = paste("installed without its dependencies", toString(r$names)),
    build_failed = paste0("failed to build or install (see ", logs, ")"),
    not_updated = "still older than the version its repositories offer",
    "")
  line <- switch(r$status,
    installed = paste(name, r$after, "installed in", run$lib),
    updated = paste(name, "updated", r$before, "->", r$after),
    already_installed = paste(name, r$after, "already installed"),
    kept = paste0(name, " ", r$before, " kept, ", r$offered, " failed: ", why),
    paste0(name, if (!is.na(r$after)) paste0(" ", r$after), " failed: ", why))
  paste0(line, from)
}

# Prints the summary of `results` on standard error: a line for each, then the counts and the
# time since R started.
corvel_summary <- function(run, results) {
  if (!length(results)) return(invisible())
  statuses <- vapply(results, function(r) r$status, "")
  counts <- c(installed = sum(statuses == "installed"), updated = sum(statuses == "updated"),
              `already installed` = sum(statuses == "already_installed"),
              failed = sum(statuses %in% c("failed", "kept")))
  counts <- counts[counts > 0]
  seconds <- proc.time()[["elapsed"]]
  seconds <- round(seconds, if (seconds < 10) 1 else 0)
  message("Summary:")
  for (r in results) message("  ", corvel_summary_line(r, run))
  message(paste(counts, names(counts), collapse = ", "), " in ", seconds, " s")
}
