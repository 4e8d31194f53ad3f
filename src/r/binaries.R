# corvel's R: installing a run's packages from a binary repository (--binary) at network speed.
#
# install.packages fetches one file, installs it, fetches the next, and starts one R CMD INSTALL
# (one R) for each package, also for a binary that only needs unpacking. Here the run resolves
# what install.packages would install, fetches every file of it at once (or takes it from the
# download cache), checks each against the index's MD5 sum, and then installs them, as many at a
# time as asked for, each once its dependencies are in: a binary by unpacking it in this R, as R
# itself installs Windows and macOS binaries, a source package through R CMD INSTALL. Whatever
# goes wrong before the first install hands the whole install back to install.packages.

# Installs `packages` and the dependencies that come with them into the library of `run`, from
# its repositories: the install that install.packages would do, faster.
install_binaries <- function(run, packages) {
  packages <- as.character(packages)
  if (!length(packages)) return(invisible(character()))
  cache <- if (isFALSE(run$request$cache)) NULL else cache_folder()
  plan <- tryCatch(fetch_plan(run, packages, cache), error = function(e) e)
  if (inherits(plan, "error")) {
    message("corvel: ", conditionMessage(plan), "; installing with install.packages instead")
    # Only -j gives R more than one job: R runs them through make, which a machine that
    # installs binaries need not have.
    do.call(install.packages, c(list(packages, repos = run$repos, lib = run$lib), install_options(run)))
    return(invisible(packages))
  }
  if (length(plan$packages)) install_plan(run, plan, run_jobs(run))
  invisible(plan$packages)
}

# How many packages `run` installs at a time: what -j asked for, else one for each core.
run_jobs <- function(run) {
  if (!is.null(run$request$jobs)) return(as.integer(run$request$jobs))
  cores <- tryCatch(parallel::detectCores(), error = function(e) NA_integer_)
  if (is.na(cores) || cores < 1) 1L else as.integer(cores)
}

# The packages that an install of `packages` from `run`'s repositories installs, in the order
# install.packages installs them, each with its file fetched: list(packages, files, deps (the
# packages of the plan that each depends on), fetched, cached, bytes). `cache` is the cache
# folder, NULL for none. Stops, saying why, when a file can't be fetched or is not the one the
# index names.
fetch_plan <- function(run, packages, cache) {
  index <- run_index(run$repos, cache)
  run$index <- index
  wanted <- utils:::getDependencies(packages, NA, index, run$lib)
  if (length(wanted) > 1) wanted <- utils:::.find_install_order(wanted, utils:::.make_dependency_list(wanted, index))
  rows <- index[match(wanted, rownames(index)), , drop = FALSE]
  files <- package_files(rows, cache)
  # Names from the index become paths in the library and the cache.
  odd <- wanted[!vapply(wanted, is_package_name, NA) | grepl("[/\\\\]", files$name)]
  if (length(odd)) stop("the index names odd packages or files: ", toString(odd), call. = FALSE)
  fetch <- which(!files$ready)
  if (length(fetch)) {
    message("Downloading ", length(fetch), " package ", if (length(fetch) == 1) "file" else "files", " at once")
    fetch_files(files$url[fetch], files$download[fetch], wanted[fetch], index)
  }
  # Nothing goes into the cache before every file is there and checked.
  temporary <- files$download[fetch][files$download[fetch] != files$path[fetch]]
  on.exit(unlink(temporary))
  for (i in fetch) {
    if (!file.exists(files$download[i])) stop("cannot download ", files$url[i], call. = FALSE)
    if (!is.na(files$md5[i]) && !has_md5(files$download[i], files$md5[i])) {
      stop(files$url[i], " is not the file that the repository's index names (its MD5 sum differs)", call. = FALSE)
    }
  }
  for (i in fetch) {
    if (files$download[i] != files$path[i] && !settle(files$download[i], files$path[i])) {
      stop("cannot keep ", files$url[i], " in ", dirname(files$path[i]), call. = FALSE)
    }
  }
  deps <- utils:::.make_dependency_list(wanted, index)
  list(packages = wanted, files = files$path, deps = lapply(deps[wanted], intersect, wanted),
       fetched = length(fetch), cached = sum(files$ready & files$kept), bytes = sum(file.size(files$path)))
}

# Where each package of `rows` (rows of an index) comes from and goes: its file name, its URL,
# its MD5 sum (NA when the index has none or not as 32 hex digits), the file that the install reads (`path`: in `cache` when the index
# gives an MD5 sum, else in this session's folder, or the file itself in a file:// repository),
# the file that a download writes (`download`), whether `path` is ready already, and whether it
# comes from the cache (`kept`).
package_files <- function(rows, cache) {
  n <- nrow(rows)
  column <- function(name) if (name %in% colnames(rows)) unname(rows[, name]) else rep(NA_character_, n)
  names <- ifelse(is.na(column("File")), paste0(rows[, "Package"], "_", rows[, "Version"], ".tar.gz"), column("File"))
  repository <- unname(rows[, "Repository"])
  md5 <- tolower(column("MD5sum"))
  md5[!grepl("^[0-9a-f]{32}$", md5)] <- NA
  url <- paste0(repository, "/", names)
  local <- startsWith(repository, "file:")
  session <- file.path(tempdir(), "corvel-downloads")
  dir.create(session, showWarnings = FALSE)
  path <- file.path(session, names)
  kept <- !local & !is.na(md5) & !is.null(cache)
  for (i in which(kept)) path[i] <- cached_path(cache, repository[i], names[i], md5[i])
  path[local] <- vapply(url[local], local_file, "")
  download <- path
  for (folder in unique(dirname(path[kept]))) sweep_temporary(folder)
  ready <- local | (kept & has_md5(path, md5))
  for (i in which(kept & !ready)) {
    download[i] <- temporary_beside(path[i])
    # A cache that can't be written to is passed by.
    if (is.na(download[i])) {
      kept[i] <- FALSE
      path[i] <- download[i] <- file.path(session, names[i])
    }
  }
  list(name = names, url = url, md5 = md5, path = path, download = download, ready = ready, kept = kept)
}

# The path of the file that the file:// URL `url` names.
local_file <- function(url) {
  path <- if (startsWith(url, "file:///")) substring(url, 8) else substring(url, 6)
  if (.Platform$OS.type == "windows" && grepl("^/[A-Za-z]:", path)) substring(path, 2) else path
}

# Fetches `urls` into `destinations` all at once. R 4.5 and later fetch a run's files
# simultaneously themselves, through download.packages (`packages` from `index`); before that,
# libcurl's download.file with a vector of URLs does, sending the HTTPUserAgent option as it is.
# A file that did not come is missing afterwards. At most `batch` files are fetched at a time, so
# that a long list does not open a connection for every file at once.
fetch_files <- function(urls, destinations, packages, index, batch = 100L) {
  unlink(destinations)
  if (getRversion() >= "4.5.0") {
    folder <- tempfile("corvel-fetch-")
    dir.create(folder)
    got <- download.packages(packages, folder, available = index, type = "source", method = "libcurl", quiet = TRUE)
    file.rename(got[, 2], destinations[match(got[, 1], packages)])
    return(invisible())
  }
  for (some in split(seq_along(urls), (seq_along(urls) - 1) %/% batch)) {
    tryCatch(suppressWarnings(download.file(urls[some], destinations[some], method = "libcurl", quiet = TRUE,
                                            mode = "wb")),
             error = function(e) NULL)
  }
  invisible()
}

# The index of `repos`, read one repository at a time as available.packages reads it, with the
# copies of a package that install.packages would pass by removed. A repository's index is kept
# in `cache` for later runs; when the repository can't be reached, the one kept there stands in.
run_index <- function(repos, cache) {
  parts <- lapply(repos, repository_index_of, cache = cache)
  index <- do.call(rbind, parts)
  if (is.null(index) || !nrow(index)) return(available.packages(repos = character()))
  utils:::available_packages_filters_db[["duplicates"]](index)
}

# The index of the repository `url`, as available.packages reads it, kept in `cache`; the one
# kept there when the repository can't be reached (R's warning is shown when there is none).
repository_index_of <- function(url, cache) {
  warnings <- list()
  index <- withCallingHandlers(
    tryCatch(available.packages(repos = url), error = function(e) {
      warnings[[length(warnings) + 1]] <<- simpleWarning(conditionMessage(e))
      NULL
    }),
    warning = function(w) {
      warnings[[length(warnings) + 1]] <<- w
      invokeRestart("muffleWarning")
    })
  contrib <- contrib.url(url, "source")
  # A repository that was read may still have warned on the way, about an index format it
  # does not serve.
  if (!is.null(index) && (nrow(index) > 0 || !length(warnings))) {
    if (!is.null(cache)) keep_index(cache, contrib, index)
    return(index)
  }
  kept <- if (!is.null(cache)) kept_index(cache, contrib)
  if (!is.null(kept)) {
    message("corvel: cannot reach ", url, "; using its index kept on ", format(kept$time, "%Y-%m-%d %H:%M"))
    return(kept$index)
  }
  for (w in warnings) warning(w)
  index
}

# What `built`, the Built field of a binary package, says that keeps the package from this R:
# NULL when it was built for `version`'s major.minor version, `os` and `platform` (a package
# without compiled code names no platform), else a text saying what it was built for.
built_mismatch <- function(built, version = getRversion(), platform = R.version$platform,
                           os = .Platform$OS.type) {
  parts <- trimws(strsplit(built, ";", fixed = TRUE)[[1]])
  built_r <- if (length(parts) >= 4 && startsWith(parts[1], "R ")) package_version(substring(parts[1], 3), strict = FALSE)
  if (is.null(built_r) || is.na(built_r)) return(paste0("its Built field can't be read (", built, ")"))
  version <- package_version(version)
  same_r <- identical(unlist(built_r)[1:2], unlist(version)[1:2])
  if (same_r && (!nzchar(parts[2]) || parts[2] == platform) && parts[4] == os) return(NULL)
  where <- if (nzchar(parts[2])) parts[2] else parts[4]
  sprintf("built for R %s on %s, not for this R (%s on %s)", built_r, where, version, platform)
}

# A failed install, for `message`.
install_failure <- function(...) list(status = "failed", message = paste0(...))

# Installs package `p` from the binary package file `file` into `lib`, as R installs a Windows
# or macOS binary: unpacked into the lock folder 00LOCK-`p` in `lib`, checked (its name, its
# Built field, the Meta/package.rds that an installed package has), the copy there moved into
# the lock folder, the new one moved in, and the old one put back when that fails. Gives
# list(status, message), status "installed", "failed", or "source" for a source package (one
# without a Built field), which this does not install. `move` renames a folder.
install_binary_file <- function(file, p, lib, move = file.rename) {
  lock <- file.path(lib, paste0("00LOCK-", p))
  if (!dir.create(lock, showWarnings = FALSE)) {
    return(install_failure("cannot lock ", lock, ": another install is using it, or one that stopped left it ",
                           "(remove it if no install is running)"))
  }
  target <- file.path(lib, p)
  backup <- file.path(lock, p)
  # Also after an error or an interrupt between the moves: the old copy goes back where the new
  # one is not, and stays in the lock folder rather than going with it when that fails.
  on.exit(if (!dir.exists(backup) || file.exists(target) || move(backup, target)) unlink(lock, recursive = TRUE))
  unpacked <- file.path(lock, "new")
  status <- tryCatch(suppressWarnings(untar(file, exdir = unpacked)), error = function(e) 1L)
  folder <- file.path(unpacked, p)
  description <- file.path(folder, "DESCRIPTION")
  if (!identical(as.integer(status), 0L)) return(install_failure("cannot unpack ", file))
  fields <- if (file.exists(description)) {
    tryCatch(read.dcf(description, c("Package", "Built"))[1, ], error = function(e) NULL)
  }
  if (is.null(fields) || !identical(fields[["Package"]], p)) return(install_failure(file, " does not hold the package ", p))
  if (is.na(fields[["Built"]])) return(list(status = "source", message = NA_character_))
  mismatch <- built_mismatch(fields[["Built"]])
  if (!is.null(mismatch)) return(install_failure(mismatch))
  if (!file.exists(file.path(folder, "Meta", "package.rds"))) return(install_failure(file, " is not a whole binary package"))
  # A link whose target is gone is a copy too: it stands where the new one goes.
  link <- Sys.readlink(target)
  had_copy <- file.exists(target) || (!is.na(link) && nzchar(link))
  if (had_copy && !move(target, backup)) return(install_failure("cannot move the copy in ", target, " aside"))
  if (move(folder, target)) return(list(status = "installed", message = NA_character_))
  if (!had_copy) return(install_failure("cannot move the new copy into ", lib))
  if (move(backup, target)) return(install_failure("cannot move the new copy into ", lib, "; the old copy is back"))
  install_failure("cannot move the new copy into ", lib, ", nor the old one back: it is in ", backup)
}

# Installs package `p` from `file` into `lib`: a binary by unpacking it here, a source package
# through R CMD INSTALL, with its output in `log` ("" for the terminal), and the library first
# on the library path of the install. Gives list(status, message).
install_package_file <- function(p, file, lib, log) {
  outcome <- install_binary_file(file, p, lib)
  if (outcome$status != "source") return(outcome)
  libs <- setdiff(unique(c(lib, .libPaths())), .Library)
  old <- Sys.getenv("R_LIBS", unset = NA)
  Sys.setenv(R_LIBS = paste(libs, collapse = .Platform$path.sep))
  on.exit(if (is.na(old)) Sys.unsetenv("R_LIBS") else Sys.setenv(R_LIBS = old))
  status <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "-l", shQuote(lib), shQuote(file)),
                    stdout = log, stderr = log)
  if (identical(as.integer(status), 0L) && is_complete(p, lib)) list(status = "installed", message = NA_character_)
  else install_failure("R CMD INSTALL failed")
}

# Installs the packages of `plan` (from fetch_plan) into the library of `run`, up to `jobs` at a
# time, each once the packages of the plan that it depends on are in; a package whose dependency
# failed is not tried. Says how much there is to install, and a line as each package is done.
install_plan <- function(run, plan, jobs) {
  n <- length(plan$packages)
  from <- c(if (plan$fetched) paste(plan$fetched, "downloaded"), if (plan$cached) paste(plan$cached, "from the cache"))
  size <- if (plan$bytes < 1e6) sprintf("%.0f kB", plan$bytes / 1e3) else sprintf("%.1f MB", plan$bytes / 1e6)
  message(sprintf("Installing %d %s (%s%s), %s", n, if (n == 1) "package" else "packages", size,
                  if (length(from)) paste0(": ", paste(from, collapse = ", ")) else "",
                  if (jobs == 1) "one at a time" else paste("up to", jobs, "at a time")))
  state <- setNames(rep("waiting", n), plan$packages)
  files <- setNames(plan$files, plan$packages)
  # Each install runs in a fork of this R, one at a time too: when corvel ends the run on a
  # signal, R itself ends at once, while the installs get an interrupt and put back what they
  # were replacing. Windows has no forks.
  forks <- .Platform$OS.type == "unix"
  running <- list()
  done <- 0L
  log_of <- function(p) {
    if (!is.null(run$logs)) file.path(run$logs, paste0(p, ".out"))
    else if (jobs > 1) file.path(tempdir(), paste0("corvel-", p, ".out"))
    else ""
  }
  finished <- function(p, outcome) {
    done <<- done + 1L
    state[[p]] <<- if (is.list(outcome) && identical(outcome$status, "installed")) "installed" else "failed"
    log <- log_of(p)
    # In parallel the build output of a source package is shown whole once it is done.
    if (is.null(run$logs) && nzchar(log) && file.exists(log)) {
      writeLines(readLines(log, warn = FALSE))
      unlink(log)
    }
    why <- if (is.list(outcome)) outcome$message
           else if (inherits(outcome, "try-error")) trimws(as.character(outcome))
           else "its install stopped"
    what <- if (state[[p]] == "installed") installed_version(p, run$lib) else paste("failed:", why)
    message("[", done, "/", n, "] ", p, " ", what)
  }
  repeat {
    waiting <- names(state)[state == "waiting"]
    blocked <- Filter(function(p) any(state[plan$deps[[p]]] == "failed"), waiting)
    for (p in blocked) {
      state[[p]] <- "failed"
      done <- done + 1L
      message("[", done, "/", n, "] ", p, " skipped: its dependency ",
              toString(plan$deps[[p]][state[plan$deps[[p]]] == "failed"]), " failed")
    }
    waiting <- setdiff(waiting, blocked)
    ready <- Filter(function(p) all(state[plan$deps[[p]]] == "installed"), waiting)
    # Packages that depend on each other start in install.packages's order.
    if (!length(ready) && !length(running) && length(waiting)) ready <- waiting[1]
    for (p in head(ready, max(0, jobs - length(running)))) {
      if (!forks) {
        finished(p, install_package_file(p, files[[p]], run$lib, log_of(p)))
        next
      }
      state[[p]] <- "running"
      job <- parallel::mcparallel(install_package_file(p, files[[p]], run$lib, log_of(p)), mc.set.seed = FALSE)
      running[[as.character(job$pid)]] <- list(job = job, package = p)
    }
    if (!length(running)) {
      if (!any(state == "waiting")) break
      next
    }
    results <- parallel::mccollect(lapply(running, `[[`, "job"), wait = FALSE, timeout = 0.2)
    for (pid in names(results)) {
      finished(running[[pid]]$package, results[[pid]])
      running[[pid]] <- NULL
    }
  }
  # Every fork ended and reaped before the run starts another process: an R process started
  # with a time limit (the load check's) would take the signal that tells the parallel package
  # that a fork ended, and R would then wait 10 s at its end for that fork and say that it could
  # not end some child processes.
  if (forks) parallel:::cleanup(kill = FALSE, detach = TRUE, shutdown = TRUE)
  invisible(state)
}
