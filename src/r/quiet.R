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

# Shows, in a quiet run, the end of the build log of each package that `results` tell failed,
# once, whichever way it was asked for, and of each package built on the way that is not in
# the library: a package whose dependency failed was never built, and the dependency's log
# says why.
show_logs <- function(run, results) {
  failed <- Filter(function(r) r$status %in% c("failed", "kept") && !is.na(r$name), results)
  logs <- list.files(run$logs, pattern = "[.]out$", full.names = TRUE)
  built <- sub("[.]out$", "", basename(logs))
  shown <- built %in% vapply(failed, function(r) r$name, "") | !vapply(built, is_complete, NA, lib = run$lib)
  for (log in logs[shown]) {
    message("The end of the build log of ", sub("[.]out$", "", basename(log)), ":")
    message(paste0("  ", tail(readLines(log, warn = FALSE), 20), collapse = "\n"))
  }
}
