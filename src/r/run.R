# corvel's R: one run, from the request corvel hands over to the summary, the report and the
# status at its end.
#
# corvel evaluates every file of this folder into one environment, `corvel`, and then runs the
# statements of the run in the global environment. It writes the install statements themselves
# (the personal-library preamble, install.packages, update.packages, the remotes bootstrap,
# remotes::install_git), and between them calls the steps here with the run that start() makes.
# Each step reads what was asked from the run and notes there what became of it; finish() then
# judges every requested package by the library alone.

# The run of `request`, the list that corvel writes. Its fields, each left out when it does not
# apply: version (corvel's), library, packages, pins (versions named by package), local
# (package files and folders), git (one list(url, subdir, ref) per source), lockfile,
# bioc_packages and bioc_version (a lockfile's packages from Bioconductor and the release it
# records), deps, suggests, needs, urls, bioc, cran (the repositories: the custom ones,
# Bioconductor's or not, then CRAN's), update, skip, jobs, quiet, report.
start <- function(request) {
  # R holds its warnings back until the whole expression ends, which would put them after the
  # summary and the installed-check's error; shown as they come, they stay with the output of
  # the install that caused them.
  if (getOption("warn") == 0) options(warn = 1)
  # R would compile each of corvel's helpers on its first call, which costs more than running
  # them does: a run with nothing to do took a fifth longer. R's own packages come compiled.
  invisible(compiler::enableJIT(0))
  run <- new.env(parent = emptyenv())
  run$request <- request
  run$lib <- if (is.null(request$library)) .libPaths()[1] else request$library
  run$packages <- as.character(request$packages)
  run$skip <- isTRUE(request$skip)
  run$before <- installed_versions(run$packages, run$lib)
  run$pins <- if (is.null(request$pins)) character() else request$pins
  run$pins_before <- installed_versions(names(run$pins), run$lib)
  run$local <- lapply(as.character(request$local), local_package, lib = run$lib)
  run$git <- lapply(request$git, function(source) list(source = source, name = NA_character_, error = NULL))
  run$notes <- list()
  if (isTRUE(request$update)) run$library_before <- library_versions(run$lib)
  # remotes reads the Bioconductor release from R_BIOC_VERSION, in corvel's calls and in its own
  # (a package with biocViews): the release a lockfile records is the one its packages need.
  if (!is.null(request$bioc_version)) Sys.setenv(R_BIOC_VERSION = request$bioc_version)
  # Read when first needed: Bioconductor's repositories come from remotes, which may not be
  # loaded yet.
  delayedAssign("repos", c(request$urls, if (isTRUE(request$bioc)) bioc_repos(run), request$cran), assign.env = run)
  if (isTRUE(request$quiet)) run$logs <- quiet_logs()
  if (!is.null(request$report)) {
    reg.finalizer(run, function(e) if (is.null(e$status)) try(write_report(e, all_results(e), 1L)), onexit = TRUE)
  }
  run
}

# The arguments that every install of `run` takes alike: the number of jobs, and in a quiet run
# R's build output kept in the run's log folder.
install_options <- function(run) {
  c(if (!is.null(run$request$jobs)) list(Ncpus = run$request$jobs),
    if (!is.null(run$logs)) list(quiet = TRUE, keep_outputs = run$logs))
}

# Notes in `run`, for the thing `key` that could not be done (a NAME@VERSION, a path), the
# `reason`, R's `message` and the `names` that the reason concerns.
note_failure <- function(run, key, reason, message = NA_character_, names = character()) {
  run$notes[[key]] <- list(reason = reason, message = message, names = names)
}

# The value of `install`, or NA after printing the error that stopped it: one package that
# can't be installed does not keep the others from being installed.
keep_going <- function(install) {
  tryCatch(install, error = function(e) {
    message("Error: ", conditionMessage(e))
    NA_character_
  })
}

# Notes what the install of the `i`th git source of `run` gave: the name of the package that
# remotes::install_git returned, or its error, which does not stop the sources after it.
git_source <- function(run, i, install) {
  run$git[[i]]$name <- tryCatch(install, error = function(e) {
    message("Error: ", conditionMessage(e))
    run$git[[i]]$error <- conditionMessage(e)
    NA_character_
  })
  invisible(run$git[[i]]$name)
}

# What every requested package of `run` came to, as results: the packages by name, the versions
# asked for, the local packages, the git sources, a project's dependencies and Config/Needs
# entries, and what an update changed.
all_results <- function(run) {
  results <- c(name_results(run), pin_results(run), local_results(run), git_results(run), project_results(run))
  c(results, update_results(run, told = vapply(results, function(r) as.character(r$name), "")))
}

# Ends the run: shows the logs of what failed in a quiet run, prints the summary, writes the
# report when asked for, and stops R, naming them, when anything asked for is not installed as
# asked or an update left packages outdated.
finish <- function(run) {
  results <- all_results(run)
  if (!is.null(run$logs)) show_logs(run, results)
  print_summary(run, results)
  failed <- Filter(function(r) r$status %in% c("failed", "kept"), results)
  # Each named as it was asked for: a package by name, a version or path as written, with the
  # version that is installed instead of the one asked for; a git source by the package it
  # holds, where it named one.
  shown <- function(r) {
    if (r$kind %in% c("package", "update") || (r$kind == "git" && !is.na(r$name))) return(r$name)
    paste0(r$requested, if (r$kind == "pin" && !is.na(r$after)) paste0(" (", r$after, " is installed)"))
  }
  kinds <- vapply(failed, function(r) r$kind, "")
  reasons <- vapply(failed, function(r) as.character(r$reason), "")
  packages <- failed[!kinds %in% c("dependency", "needs") & reasons != "not_updated"]
  dependencies <- failed[kinds %in% c("dependency", "needs")]
  outdated <- failed[reasons %in% "not_updated"]
  problems <- c(
    if (length(packages)) paste("these packages were not installed:", toString(unique(vapply(packages, shown, "")))),
    if (length(dependencies)) {
      paste("these dependencies were not installed:", toString(unique(vapply(dependencies, function(r) r$requested, ""))))
    },
    if (length(outdated)) paste("these packages were not updated:", toString(vapply(outdated, shown, ""))),
    if ("compiler_needed" %in% reasons) paste0("hint: to build packages, ", toolchain_hint())
  )
  run$status <- if (length(problems)) 1L else 0L
  if (!is.null(run$request$report)) problems <- c(write_report(run, results, run$status), problems)
  if (length(problems)) stop(paste(problems, collapse = "\n"), call. = FALSE)
  invisible(run$status)
}
