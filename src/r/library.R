# corvel's R: the library that a run installs into, and the R package remotes that some runs
# need.

# Makes sure the library of `run`, which it names, exists: R creates only the personal library,
# and only when it asks interactively. Unless the run may leave everything as it is, one that
# the user can't write to stops the run before anything is downloaded, saying what to do.
create_library <- function(run) {
  lib <- run$lib
  if (!dir.exists(lib)) {
    message("Creating library: ", lib)
    if (!dir.create(lib, recursive = TRUE) && !dir.exists(lib)) stop("cannot create library ", lib, call. = FALSE)
  }
  if (!run$skip && file.access(lib, 2) != 0) {
    stop("cannot write to library ", lib, "\n",
         "hint: name a library you can write to with --library, or leave --library out to use your personal library",
         call. = FALSE)
  }
}

# Stops the run, saying what to do, when the R package remotes, which the run needs, is still
# not loadable after the attempt to install it.
require_remotes <- function() {
  if (requireNamespace("remotes", quietly = TRUE)) return(invisible(TRUE))
  stop("the R package remotes is not installed and could not be installed\n",
       "hint: install it with your system's packages (r-cran-remotes on Debian and Ubuntu), ",
       "or serve it from a repository named with --url", call. = FALSE)
}

# The library in which corvel keeps the R package remotes for its own use, one for each version
# of R, under the user's data folder: remotes installed for a run does not land in the user's
# libraries. Put at the end of R's library path when it is there, so that a remotes installed by
# an earlier run is found.
remotes_library <- function() {
  minor <- strsplit(R.version$minor, ".", fixed = TRUE)[[1]][1]
  folder <- file.path(tools::R_user_dir("corvel", "data"), "library", paste0(R.version$major, ".", minor))
  if (dir.exists(folder)) .libPaths(c(.libPaths(), folder))
  invisible(folder)
}

# Makes the library from remotes_library, saying so the first time, and gives it: where a run
# that needs remotes and finds none installs it.
new_remotes_library <- function() {
  folder <- remotes_library()
  if (!dir.exists(folder)) {
    message("Installing the R package remotes for corvel's own use into ", folder)
    if (!dir.create(folder, recursive = TRUE) && !dir.exists(folder)) stop("cannot create ", folder, call. = FALSE)
    .libPaths(c(.libPaths(), folder))
  }
  folder
}
