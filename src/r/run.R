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
# (package files and folders), git (one list(url, subdir, ref) per source; a URL whose
# credentials git finds in its configuration in R's environment also has git = "external" and
# shown, the URL with "***" in their place), lockfile, bioc_packages and bioc_version (a
# lockfile's packages from Bioconductor and the release it records), deps, suggests, needs, urls,
# bioc, cran (the repositories: the custom ones, Bioconductor's or not, then CRAN's), binary
# (CRAN's repository serves binaries), update, skip, jobs, quiet, report (the file R writes the
# report into), report_name (the file the user named, when corvel delivers the report there
# after R), cache (FALSE: no download cache).
start <- function(request) {
  for (field in c("deps", "report")) {
    if (!is.null(request[[field]])) request[[field]] <- opened_path(request[[field]])
  }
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
  # What the load check needs to tell the binaries that the run installs.
  run$started <- as.numeric(Sys.time())
  run$stamps <- package_stamps(run$lib)
  run$binary <- isTRUE(request$binary) || getOption("pkgType") != "source"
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

# `path`, a file or folder named on the command line (a local package, a project, the report),
# in the form in which R opens what corvel itself looked at: a relative path with "./" in front.
# R reads the start of a path in ways of its own (a leading "~" as the home folder, which on
# Windows is the Documents folder; "stdin" and URLs in file(); a leading "-" as an option of
# the tar program), and corvel reads a path as the file system does; the shell has already
# expanded whatever the user meant it to. An absolute path, and a Windows drive's path, stay as
# they are.
opened_path <- function(path) {
  if (grepl("^([/\\\\]|[A-Za-z]:)", path)) path else paste0("./", path)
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
# remotes::install_git returned, or its error, which does not stop the sources after it; and
# the commit and version of that package's copy before the install. `install` is evaluated
# only after the library has been looked at: the package's name is known only afterwards.
git_source <- function(run, i, install) {
  run$commits <- library_commits(run$lib, run$commits)
  before <- run$commits
  run$git[[i]]$name <- tryCatch(install, error = function(e) {
    message("Error: ", conditionMessage(e))
    run$git[[i]]$error <- conditionMessage(e)
    NA_character_
  })
  name <- run$git[[i]]$name
  if (!is.na(name)) run$git[[i]]$before <- before[[name]]
  invisible(name)
}

# What every requested package of `run` came to, as results: the packages by name, the versions
# asked for, the local packages, the git sources, a project's dependencies and Config/Needs
# entries, and what an update changed; each failed that can't be loaded, as the load check
# found.
all_results <- function(run) {
  results <- c(name_results(run), pin_results(run), local_results(run), git_results(run), project_results(run))
  results <- c(results, update_results(run, told = vapply(results, function(r) as.character(r$name), "")))
  lapply(results, loaded_result, run = run)
}

# Ends the run: loads the binaries that it installed, shows the logs of what failed in a quiet
# run, prints the summary, writes the report when asked for, and stops R, naming them, when
# anything asked for is not installed as asked, can't be loaded, or an update left packages
# outdated.
finish <- function(run) {
  check_loading(run)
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
