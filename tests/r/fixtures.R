# What the test files share: corvel's helpers, loaded into the calling test file, and small
# fixture libraries made in a temporary folder.

for (file in Sys.glob(file.path(Sys.getenv("CORVEL_R_DIR"), "*.R"))) sys.source(file, envir = environment())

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
reinstall <- function(lib, name) {
  unlink(file.path(lib, name), recursive = TRUE)
  folder <- fake_install(lib, name)
  Sys.setFileTime(file.path(folder, "DESCRIPTION"), Sys.time() + 60)
}

# Writes a project DESCRIPTION of `lines` into a new folder, and returns the folder.
project <- function(...) {
  dir <- new_folder()
  writeLines(c(...), file.path(dir, "DESCRIPTION"))
  dir
}

# The message of the error that evaluating `expr` stops with; NA when none.
error_of <- function(expr) tryCatch({
  expr
  NA_character_
}, error = conditionMessage)

# The files whose names start with corvel's marker anywhere under `folder`.
markers_under <- function(folder) {
  list.files(folder, pattern = "^[.]corvel-previous-copy-", recursive = TRUE, all.files = TRUE)
}

MARKER <- ".corvel-previous-copy-"
