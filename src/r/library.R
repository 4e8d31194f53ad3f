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
