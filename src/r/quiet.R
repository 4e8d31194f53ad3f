# corvel's R: a quiet run (--quiet), which keeps R's build output out of the terminal.

# Sets up a quiet run: a folder in R's session folder (which R removes when it ends) for the
# build logs that install.packages keeps there (keep_outputs), and a progress line on standard
# error as each package that install.packages builds one after another finishes, so that a long
# run does not look hung. Gives the folder.
quiet_logs <- function() {
  folder <- tempfile("corvel-logs-")
  dir.create(folder)
  # install.packages runs R CMD INSTALL for each package through system2, with the list of
  # packages and the number of the current one in its own frame; nothing else tells when a
  # package is done. With Ncpus above 1 a single make runs them all, and nothing is shown.
  progress <- function(status) {
    command <- get("command", parent.frame())
    installer <- Filter(function(f) all(c("update", "i", "cmd0") %in% ls(f)), rev(sys.frames()))
    # By now system2 has made one command line of the environment, the program and its arguments.
    if (!length(installer) || !grepl(shQuote(get("cmd0", installer[[1]])), command, fixed = TRUE)) return(invisible())
    update <- get("update", installer[[1]])
    i <- get("i", installer[[1]])
    if (!is.matrix(update) || !is.numeric(i)) return(invisible())
    version <- installed_version(update[i, 1L], update[i, 2L])
    done <- if (identical(status, 0L) && !is.na(version)) version else "failed"
    message("[", i, "/", nrow(update), "] ", update[i, 1L], " ", done)
  }
  suppressMessages(trace("system2", exit = bquote(.(progress)(returnValue())), print = FALSE, where = asNamespace("utils")))
  folder
}

# Shows, in a quiet run, the end of the build log of each package that failed, once, whichever
# way it was asked for: a package whose log is there and that is not wholly installed now, or
# that `results` tell failed (an old copy that R kept).
show_logs <- function(run, results) {
  logs <- list.files(run$logs, pattern = "[.]out$", full.names = TRUE)
  packages <- sub("[.]out$", "", basename(logs))
  failed <- vapply(Filter(function(r) r$status %in% c("failed", "kept"), results), function(r) as.character(r$name), "")
  shown <- !vapply(packages, is_complete, NA, lib = run$lib) | packages %in% failed
  for (i in which(shown)) {
    message("The end of the build log of ", packages[i], ":")
    message(paste0("  ", tail(readLines(logs[i], warn = FALSE), 20), collapse = "\n"))
  }
}
