# corvel's R: a quiet run (--quiet), which keeps R's build output out of the terminal.

# The frame of the install.packages call that runs R CMD INSTALL through system2 now, found
# from the call stack: it holds the list of packages (update), the number of the current one (i)
# and the R it runs (cmd0). NULL when system2 runs something else.
installer_frame <- function() {
  installer <- Filter(function(f) all(c("update", "i", "cmd0") %in% ls(f)), rev(sys.frames()))
  if (length(installer)) installer[[1]]
}

# The name of the package that install.packages installs as `what`: a package name from a
# repository, or the path of a package file or folder (remotes hands it the package it built or
# unpacked); `what` itself when its DESCRIPTION can't be read.
installed_package_name <- function(what) {
  if (!file.exists(what)) return(what)
  name <- tryCatch(local_description(what)[["Package"]], error = function(e) NA_character_)
  if (is.na(name)) what else unname(name)
}

# Sets up a quiet run: a folder in R's session folder (which R removes when it ends) for the
# build logs, and a progress line on standard error as each package that install.packages
# builds one after another finishes, so that a long run does not look hung. Gives the folder.
# install.packages keeps the log of a package from a repository there itself (keep_outputs);
# one from a file or folder, which is how remotes installs every package it builds, it sends
# nowhere in a quiet run, so that output goes to the package's log in the folder instead.
quiet_logs <- function() {
  folder <- tempfile("corvel-logs-")
  dir.create(folder)
  # install.packages runs R CMD INSTALL for each package through system2, with the list of
  # packages and the number of the current one in its own frame; nothing else tells when a
  # package is done. With Ncpus above 1 a single make runs them all, and nothing is shown.
  keep_log <- function(frame) {
    installer <- installer_frame()
    if (is.null(installer) || !identical(get("command", frame), get("cmd0", installer))) return(invisible())
    if (!is.null(get("repos", installer)) || !identical(get("stdout", frame), FALSE)) return(invisible())
    update <- get("update", installer)
    log <- file.path(folder, paste0(installed_package_name(update[get("i", installer), 1L]), ".out"))
    assign("stdout", log, envir = frame)
    assign("stderr", log, envir = frame)
  }
  progress <- function(status) {
    command <- get("command", parent.frame())
    installer <- installer_frame()
    # By now system2 has made one command line of the environment, the program and its arguments.
    if (is.null(installer) || !grepl(shQuote(get("cmd0", installer)), command, fixed = TRUE)) return(invisible())
    update <- get("update", installer)
    i <- get("i", installer)
    if (!is.matrix(update) || !is.numeric(i)) return(invisible())
    name <- installed_package_name(update[i, 1L])
    version <- installed_version(name, update[i, 2L])
    done <- if (identical(status, 0L) && !is.na(version)) version else "failed"
    message("[", i, "/", nrow(update), "] ", name, " ", done)
  }
  suppressMessages(trace("system2", tracer = bquote(.(keep_log)(environment())),
                         exit = bquote(.(progress)(returnValue())), print = FALSE, where = asNamespace("utils")))
  folder
}

# Shows, in a quiet run, the end of the build log of each package that failed, once, whichever
# way it was asked for: a package whose log is there and that is not wholly installed now, or
# that `results` tell failed (an old copy that R kept). Notes in `run` whose logs it showed.
show_logs <- function(run, results) {
  logs <- list.files(run$logs, pattern = "[.]out$", full.names = TRUE)
  packages <- sub("[.]out$", "", basename(logs))
  failed <- vapply(Filter(function(r) r$status %in% c("failed", "kept"), results), function(r) as.character(r$name), "")
  shown <- !vapply(packages, is_complete, NA, lib = run$lib) | packages %in% failed
  for (i in which(shown)) {
    message("The end of the build log of ", packages[i], ":")
    message(paste0("  ", tail(readLines(logs[i], warn = FALSE), 20), collapse = "\n"))
  }
  run$logs_shown <- packages[shown]
}
