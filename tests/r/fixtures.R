# What the test files share: corvel's R, evaluated as a run evaluates it into one environment
# `corvel`, and small fixtures made in a temporary folder: libraries, CRAN-like repositories
# reached through file:// URLs, source packages and git repositories.

corvel <- new.env(parent = globalenv())
files <- sort(Sys.glob(file.path(Sys.getenv("CORVEL_R_DIR"), "*.R")))
if (!length(files)) stop("no R files in CORVEL_R_DIR (", Sys.getenv("CORVEL_R_DIR"), "): run the tests through run.R")
for (file in files) sys.source(file, envir = corvel)

# A new empty folder.
new_folder <- function() {
  folder <- tempfile("corvel-test-")
  dir.create(folder)
  folder
}

# Puts package `name` into `lib` as an install leaves it: a DESCRIPTION with `fields` and,
# when `complete`, the Meta/package.rds that R writes last (written by R's own installer code).
fake_install <- function(lib, name, version = "1.0", fields = character(), complete = TRUE) {
  folder <- file.path(lib, name)
  dir.create(folder, recursive = TRUE, showWarnings = FALSE)
  write.dcf(t(c(Package = name, Version = version, fields)), file.path(folder, "DESCRIPTION"))
  if (complete) tools:::.install_package_description(folder, folder)
  invisible(folder)
}

# Installs package `name` anew over what `lib` holds of it (a folder or a link), as a new
# install does: its DESCRIPTION gets a later modification time, even where times are whole
# seconds.
reinstall <- function(lib, name, version = "1.0") {
  unlink(file.path(lib, name), recursive = TRUE)
  folder <- fake_install(lib, name, version)
  Sys.setFileTime(file.path(folder, "DESCRIPTION"), Sys.time() + 60)
}

# Writes a project DESCRIPTION of `lines` into a new folder, and returns the folder.
project <- function(...) {
  dir <- new_folder()
  writeLines(c(...), file.path(dir, "DESCRIPTION"))
  dir
}

# The source of package `name` at `version` in a folder of that name under `dir`: a
# DESCRIPTION with `fields`, a NAMESPACE and, when given, `code` in R/code.R. Gives the folder.
source_package <- function(dir, name, version = "1.0", fields = character(), code = NULL) {
  folder <- file.path(dir, name)
  dir.create(folder, recursive = TRUE)
  write.dcf(t(c(Package = name, Version = version, Title = "A fixture", Description = "A fixture.",
                License = "MIT", Author = "corvel", Maintainer = "corvel <corvel@example.org>", fields)),
            file.path(folder, "DESCRIPTION"))
  writeLines(character(), file.path(folder, "NAMESPACE"))
  if (!is.null(code)) {
    dir.create(file.path(folder, "R"))
    writeLines(code, file.path(folder, "R", "code.R"))
  }
  folder
}

# The source tarball NAME_VERSION.tar.gz of the package folder `folder`, written into `dir`.
tarball_of <- function(folder, dir) {
  fields <- read.dcf(file.path(folder, "DESCRIPTION"), c("Package", "Version"))
  file <- file.path(dir, paste0(fields[1, "Package"], "_", fields[1, "Version"], ".tar.gz"))
  old <- setwd(dirname(folder))
  on.exit(setwd(old))
  tar(file, basename(folder), compression = "gzip")
  file
}

# A CRAN-like repository in a new folder, as its file:// URL. `index` holds the records of its
# PACKAGES index (each a named character vector of fields, Package and Version first); `sources`
# holds package folders (from source_package) whose tarballs it serves and indexes.
repository <- function(index = list(), sources = character()) {
  repo <- new_folder()
  contrib <- file.path(repo, "src", "contrib")
  dir.create(contrib, recursive = TRUE)
  for (folder in sources) tarball_of(folder, contrib)
  if (length(sources)) tools::write_PACKAGES(contrib, type = "source")
  # R reads PACKAGES.rds first where there is one; the records go into PACKAGES alone.
  unlink(file.path(contrib, c("PACKAGES.rds", "PACKAGES.gz")))
  file <- file.path(contrib, "PACKAGES")
  written <- if (file.exists(file)) readLines(file) else character()
  records <- vapply(index, function(r) paste0(names(r), ": ", r, collapse = "\n"), "")
  writeLines(c(written, if (length(written)) "", paste0(records, "\n")), file)
  paste0("file://", repo)
}

# An index record of package `name` at `version` with its `fields`.
record <- function(name, version = "1.0", ...) c(Package = name, Version = version, ...)

# A git repository in a new folder holding the source of package `name` on its branch main,
# committed, as its file:// URL; the commit is its attribute "head".
git_repository <- function(name, version = "1.0") {
  origin <- source_package(new_folder(), name, version)
  git <- function(...) system2("git", c("-C", origin, ...), stdout = TRUE, stderr = TRUE)
  git("init", "-q", "-b", "main")
  git("add", ".")
  git("-c", "user.name=corvel", "-c", "user.email=corvel@example.org", "commit", "-q", "-m", "one")
  structure(paste0("file://", origin), head = git("rev-parse", "HEAD"))
}

# The run of a request for `packages` into `lib` from the repository at `repo`, with the other
# fields of the request in `...`. It counts as a run from sources wherever R's package type is
# another (macOS), so that the load check leaves the fixtures' made-up packages alone.
run_of <- function(lib, packages = character(), repo = repository(), ...) {
  run <- corvel$start(list(library = lib, packages = packages, cran = repo, ...))
  run$binary <- FALSE
  run
}

# The message of the error that evaluating `expr` stops with; NA when none.
error_of <- function(expr) tryCatch({
  expr
  NA_character_
}, error = conditionMessage)

# What evaluating `expr` shows and gives: its messages (each without its final newline), the
# message of the error it stops with (NA for none), and its value.
outcome_of <- function(expr) {
  shown <- character()
  keep <- function(m) {
    shown <<- c(shown, sub("\n$", "", conditionMessage(m)))
    invokeRestart("muffleMessage")
  }
  value <- NULL
  error <- tryCatch(withCallingHandlers({
    value <- expr
    NA_character_
  }, message = keep), error = conditionMessage)
  list(messages = shown, error = error, value = value)
}

# The fields of the results `results` named by `fields`, one string a result.
described <- function(results, fields = c("kind", "name", "requested", "status", "reason")) {
  vapply(results, function(r) paste(vapply(r[fields], toString, ""), collapse = " | "), "")
}

# The files whose names start with corvel's marker anywhere under `folder`.
markers_under <- function(folder) {
  list.files(folder, pattern = "^[.]corvel-previous-copy-", recursive = TRUE, all.files = TRUE)
}

MARKER <- ".corvel-previous-copy-"
