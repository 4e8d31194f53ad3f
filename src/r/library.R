# corvel's R: the library that a run installs into.
#
# Every file in this folder holds only helper functions named corvel_*, each starting at the
# first column with "corvel_name <- function(" and ending with a "}" alone on a line; the build
# embeds them into corvel, and a run defines just the helpers it calls. Full-line comments and
# blank lines are left out of what R gets. The code reaches R through R's shell-script front end
# on Linux and macOS, which may read backslash escapes and expand globs: no backslash, tilde,
# tab, "*" or "?" anywhere, and no "[" inside a string.

# Makes sure the library `lib` that R is told to install into exists: R creates only the
# personal library, and only when it asks interactively. With `writable`, one that the user
# can't write to stops the run before anything is downloaded, saying what to do.
corvel_create_library <- function(lib, writable = TRUE) {
  if (!dir.exists(lib)) {
    message("Creating library: ", lib)
    if (!dir.create(lib, recursive = TRUE) && !dir.exists(lib)) stop("cannot create library ", lib, call. = FALSE)
  }
  if (writable && file.access(lib, 2) != 0) {
    stop("cannot write to library ", lib, intToUtf8(10),
         "hint: name a library you can write to with --library, or leave --library out to use your personal library",
         call. = FALSE)
  }
}

# Stops the run, saying what to do, when the R package remotes, which the run needs, is still
# not loadable after the attempt to install it.
corvel_require_remotes <- function() {
  if (requireNamespace("remotes", quietly = TRUE)) return(invisible(TRUE))
  stop("the R package remotes is not installed and could not be installed", intToUtf8(10),
       "hint: install it with your system's packages (r-cran-remotes on Debian and Ubuntu), ",
       "or serve it from a repository named with --url", call. = FALSE)
}

# The value of `install`, or NA after printing the error that stopped it: one package that
# can't be installed does not keep the others of a lockfile from being installed.
corvel_try <- function(install) {
  tryCatch(install, error = function(e) {
    message("Error: ", conditionMessage(e))
    NA_character_
  })
}
