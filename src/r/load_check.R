# corvel's R: the load check of binary packages.
#
# R installs a binary package without loading it, so one whose compiled code needs a shared
# library that this machine lacks is installed all the same, and the user learns of it at
# library(). After the installs, a run that installed binaries loads the namespace of each
# package that it put into its library, in one R process of its own (a DLL loaded into the
# installing R would block a later update on Windows), and counts a package that does not load
# as failed. What it checks is read off the library, whichever way a package got there.

# The modification and status-change times of the Meta/package.rds of every package wholly
# installed in `lib`, named by package. Every install writes that file anew (one that unpacks a
# binary may keep the archive's modification time, but not its status-change time), while R
# moves a copy that it restores untouched.
package_stamps <- function(lib) {
  here <- list.files(lib)
  info <- file.info(file.path(lib, here, "Meta", "package.rds"), extra_cols = FALSE)
  found <- !is.na(info$size)
  setNames(paste(as.numeric(info$mtime[found]), as.numeric(info$ctime[found])), here[found])
}

# The packages of the stamps `after` that are new or changed since the stamps `before`.
changed_packages <- function(before, after) {
  old <- before[names(after)]
  names(after)[is.na(old) | old != after]
}

# When the copy of `p` in `lib` was built, from its DESCRIPTION's Built field; NA when it can't
# be told.
built_time <- function(p, lib) {
  built <- tryCatch(read.dcf(file.path(lib, p, "DESCRIPTION"), "Built")[1], error = function(e) NA_character_)
  when <- trimws(strsplit(if (is.na(built)) "" else built, ";", fixed = TRUE)[[1]][3])
  if (is.na(when)) return(NA_real_)
  as.numeric(tryCatch(as.POSIXct(when, tz = "UTC", format = "%Y-%m-%d %H:%M:%S"), error = function(e) NA))
}

# The packages that `run` put into its library and that are binaries to check: every one it
# changed when it installs binaries (R's package type is not "source", or --binary), else those
# built before the run started, which R did not build here (a binary from a repository named
# with --url, a local binary file). R tests loading every package that it builds.
packages_to_check <- function(run) {
  changed <- changed_packages(run$stamps, package_stamps(run$lib))
  if (run$binary || !length(changed)) return(changed)
  built <- vapply(changed, built_time, 0, lib = run$lib)
  changed[!is.na(built) & built < floor(run$started)]
}

# The hard dependencies that loading package `p` loads (Depends and Imports, without R) of its
# first copy on `paths`; nothing when there is none.
load_dependencies <- function(p, paths) {
  folder <- find_copy(p, paths)
  if (is.na(folder)) return(character())
  fields <- read.dcf(file.path(folder, "DESCRIPTION"), c("Depends", "Imports"))
  names <- vapply(tools:::.split_dependencies(fields[!is.na(fields)]), function(d) d$name, "")
  unique(setdiff(names, "R"))
}

# `packages` in an order in which each comes after those of them that it depends on, where
# `dependencies` names the dependencies of each; otherwise as given. A cycle, which R would not
# load either, keeps its given order.
load_order <- function(packages, dependencies) {
  order <- character()
  todo <- packages
  while (length(todo)) {
    ready <- todo[vapply(todo, function(p) all(setdiff(intersect(dependencies[[p]], packages), p) %in% order), NA)]
    if (!length(ready)) ready <- todo[1]
    order <- c(order, ready)
    todo <- setdiff(todo, ready)
  }
  order
}

# The shared library that a loader's `message` (one that dyn.load gives) says is missing: its
# file name, from glibc's "cannot open shared object file", musl's "Error loading shared
# library" and macOS's "Library not loaded"; NA when it names none. Windows's "LoadLibrary
# failure" never names the DLL that is missing.
missing_library <- function(message) {
  patterns <- c("([^[:space:]:'\"]+): cannot open shared object file",
                "Error loading shared library ([^[:space:]:'\"]+)",
                "Library not loaded: ([^[:space:]'\"]+)")
  for (pattern in patterns) {
    found <- regmatches(message, regexec(pattern, message))[[1]]
    if (length(found)) return(basename(found[2]))
  }
  NA_character_
}

# The hint for the shared library `library` that `packages` need and this machine lacks, naming
# the system package that provides it when the run knows it (`provider`, NA when not).
library_hint <- function(library, packages, provider = NA_character_) {
  paste0("hint: ", toString(packages), " cannot be loaded without the shared library ", library,
         ", which is not on this machine: install ",
         if (is.na(provider)) "the system package that provides it" else paste("the system package", provider))
}

# The hint lines for the packages that the load check of `run` found can't be loaded, one for
# each missing shared library that the loader named.
load_hints <- function(run) {
  failed <- Filter(function(l) l$status == "cannot_load", run$load)
  libraries <- vapply(failed, function(l) l$library, "")
  if (!length(libraries)) return(character())
  found <- !is.na(libraries)
  by_library <- split(names(failed)[found], libraries[found])
  # With --sysreqs the binary service named the system packages of these R packages.
  hint <- function(l) library_hint(l, by_library[[l]], sysreqs_package_for_library(run, l, by_library[[l]]))
  vapply(names(by_library), hint, "", USE.NAMES = FALSE)
}

# Loads the namespace of each package that the job file `job` names, in its order, and notes
# what each came to in the job's results file after each one: "loaded", "cannot_load" with
# the loader's message, or "dependency" with the dependencies that can't be loaded. Before each
# one it adds its name to the job's progress file, which tells the package it was loading when
# the process was stopped. Runs in an R of its own, which it leaves with status 0, and needs
# nothing else of corvel's R.
load_namespaces <- function(job) {
  job <- readRDS(job)
  # Messages in English, the dynamic loader's too, so that the run can read them.
  Sys.setenv(LANGUAGE = "en")
  if (.Platform$OS.type != "windows") invisible(Sys.setlocale("LC_MESSAGES", "C"))
  .libPaths(job$libs)
  results <- job$known
  save <- function() {
    saveRDS(results, paste0(job$results, ".part"))
    file.rename(paste0(job$results, ".part"), job$results)
  }
  loads <- function(p) {
    !inherits(tryCatch(loadNamespace(p), error = function(e) e), "error")
  }
  for (p in job$packages) {
    cat(p, "\n", sep = "", file = job$progress, append = TRUE)
    dependencies <- job$dependencies[[p]]
    failed <- Filter(function(r) r$status != "loaded", results[intersect(dependencies, names(results))])
    if (length(failed)) {
      # Those at the root: what a failed dependency failed for, else the dependency itself.
      roots <- unique(unlist(lapply(names(failed), function(d) {
        if (failed[[d]]$status == "dependency") failed[[d]]$names else d
      })))
      results[[p]] <- list(status = "dependency", names = roots)
      save()
      next
    }
    setTimeLimit(elapsed = job$seconds, transient = TRUE)
    error <- tryCatch({
      loadNamespace(p)
      NULL
    }, error = function(e) conditionMessage(e))
    setTimeLimit()
    # A dependency from outside the check that can't be loaded is what failed.
    outside <- if (!is.null(error)) Filter(function(d) !d %in% names(results) && !loads(d), dependencies)
    results[[p]] <- if (is.null(error)) {
      list(status = "loaded")
    } else if (length(outside)) {
      list(status = "dependency", names = outside)
    } else {
      list(status = "cannot_load", message = error)
    }
    save()
  }
  cat("", file = job$done)
  invisible()
}

# The script that runs load_namespaces in an R of its own, on the job file named by its second
# argument (the first is the script): corvel's own function, never text made from package names.
load_script <- function() {
  c(paste("load_namespaces <-", paste(deparse(load_namespaces), collapse = "\n")),
    "load_namespaces(commandArgs(trailingOnly = TRUE)[2])")
}

# What loading `packages` from the library path `libs` came to, as load_namespaces notes it,
# named by package; each may take `each` seconds, all together `all` (a minute, five minutes:
# far more than any package needs, a hang cut short). One R process loads them
# all; where it stops (a crash, or too long a load), the package it was loading can't be
# loaded, and another process goes on after it while there is time left. Packages left when
# the time is up are not checked.
load_packages <- function(packages, libs, each = 60, all = 300) {
  folder <- tempfile("corvel-load-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE))
  script <- file.path(folder, "load.R")
  writeLines(load_script(), script)
  dependencies <- lapply(setNames(nm = packages), load_dependencies, paths = libs)
  todo <- load_order(packages, dependencies)
  results <- list()
  deadline <- proc.time()[["elapsed"]] + all
  round <- 0
  while (length(todo)) {
    left <- deadline - proc.time()[["elapsed"]]
    if (left < 1) break
    round <- round + 1
    job <- file.path(folder, paste0("job-", round, ".rds"))
    files <- file.path(folder, paste0(c("progress-", "results-", "done-", "log-"), round))
    # What earlier rounds found tells a dependency's failure to the packages after it.
    saveRDS(list(packages = todo, dependencies = dependencies, known = results, libs = libs, seconds = each,
                 progress = files[1], results = files[2], done = files[3]), job)
    # The paths go after the expression, where R's front end passes them on untouched; a
    # script path of its own (--file=) it would re-split and glob. The expression has neither
    # white space nor anything that a shell would glob. R's default packages stay: some
    # packages load only where they are attached, as in every session and R's own install
    # check; the user's profile is left out, as it may load packages itself.
    status <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                       c("--no-init-file", "-e",
                                         shQuote("source(.subset2(commandArgs(TRUE),1L))"),
                                         shQuote(script), shQuote(job)),
                                       stdout = FALSE, stderr = files[4], timeout = ceiling(left)))
    if (file.exists(files[2])) results <- readRDS(files[2])
    todo <- setdiff(todo, names(results))
    if (file.exists(files[3]) || !length(todo)) break
    started <- if (file.exists(files[1])) readLines(files[1]) else character()
    stuck <- intersect(tail(started, 1), todo)
    if (!length(stuck)) break
    results[[stuck]] <- list(status = "cannot_load", message = if (identical(status, 124L)) {
      paste("it did not load within", ceiling(left), "s")
    } else {
      paste0("R stopped while loading it (status ", status, "): ",
             paste(tail(readLines(files[4], warn = FALSE), 3), collapse = " "))
    })
    todo <- setdiff(todo, stuck)
  }
  if (length(todo)) message("The load check ran out of time; not checked: ", toString(todo))
  results
}

# Loads, after the installs of `run`, each binary package that it put into its library, and
# notes in `run$load` those that can't be loaded, named by package: "cannot_load" with the
# loader's message (in one line) and the missing shared library it names (or NA), or
# "dependency" with the dependencies that can't be loaded. Says each on standard error.
check_loading <- function(run) {
  run$load <- list()
  packages <- packages_to_check(run)
  packages <- packages[vapply(packages, is_complete, NA, lib = run$lib)]
  if (!length(packages)) return(invisible(run$load))
  # A check that can't run leaves the packages as the installed-check found them.
  results <- tryCatch(load_packages(packages, unique(c(run$lib, .libPaths()))), error = function(e) {
    message("cannot check that the binaries load: ", conditionMessage(e))
    list()
  })
  for (p in names(results)) {
    r <- results[[p]]
    if (r$status == "cannot_load") {
      message <- squash(r$message)
      message("cannot load ", p, ": ", message)
      run$load[[p]] <- list(status = "cannot_load", message = message, library = missing_library(r$message))
    } else if (r$status == "dependency") {
      message("cannot load ", p, ": its dependency ", toString(r$names), " cannot be loaded")
      run$load[[p]] <- list(status = "dependency", names = r$names)
    }
  }
  invisible(run$load)
}

# The packages that loading `p` loads and that the load check of `run` found can't be loaded,
# from the copies on the library path that R uses with the run's library first.
unloadable_dependencies <- function(p, run) {
  broken <- names(Filter(function(l) l$status == "cannot_load", run$load))
  if (!length(broken)) return(character())
  paths <- unique(c(run$lib, .libPaths()))
  seen <- p
  todo <- p
  found <- character()
  while (length(todo)) {
    for (d in setdiff(load_dependencies(todo[1], paths), seen)) {
      seen <- c(seen, d)
      if (d %in% broken) found <- c(found, d) else todo <- c(todo, d)
    }
    todo <- todo[-1]
  }
  found
}

# Result `r` as the load check of `run` tells it: a package that was installed but can't be
# loaded, or whose dependency can't be, has failed; others stay as they are.
loaded_result <- function(r, run) {
  if (!length(run$load) || !r$status %in% c("installed", "updated", "already_installed") || is.na(r$name)) return(r)
  load <- run$load[[r$name]]
  if (!is.null(load) && load$status == "cannot_load") {
    r$status <- "failed"
    r$reason <- "cannot_load"
    r$names <- if (is.na(load$library)) load$message else load$library
    r$message <- load$message
    r$repository <- NA_character_
    return(r)
  }
  broken <- if (is.null(load)) unloadable_dependencies(r$name, run) else load$names
  if (!length(broken)) return(r)
  r$status <- "failed"
  r$reason <- "dependency_failed"
  r$names <- broken
  r$message <- "cannot be loaded"
  r$repository <- NA_character_
  r
}
