# corvel's R: packages asked for at an exact version (NAME@VERSION), and local packages.

# `version` written the one way R writes it ("1.0-2" is "1.0.2"); NA for a text that is none.
corvel_canonical_version <- function(version) {
  vapply(version, function(v) tryCatch(as.character(package_version(v)), error = function(e) NA_character_), "",
         USE.NAMES = FALSE)
}

# The version of package `p` wholly installed in `lib`; NA when there is none.
corvel_installed_version <- function(p, lib) {
  if (!corvel_complete(p, lib)) return(NA_character_)
  corvel_canonical_version(read.dcf(file.path(lib, p, "DESCRIPTION"), "Version")[[1]])
}

# Installs each package of `pins` (versions named by package) into `lib` at exactly its version,
# with its dependencies from `repos`, unless that version is there already: the repositories'
# current version as install.packages installs it (a binary where they serve one), an older
# one from a repository's archive through remotes. `...` goes to every install.
corvel_install_pins <- function(pins, repos, lib, ...) {
  have <- vapply(names(pins), corvel_installed_version, "", lib = lib)
  todo <- pins[is.na(have) | have != corvel_canonical_version(pins)]
  available <- available.packages(repos = repos)
  offered <- available[match(names(todo), rownames(available)), "Version"]
  current <- names(todo)[!is.na(offered) & corvel_canonical_version(offered) == corvel_canonical_version(todo)]
  if (length(current)) install.packages(current, repos = repos, lib = lib, ...)
  for (p in setdiff(names(todo), current)) {
    tryCatch(remotes::install_version(p, todo[[p]], repos = repos, lib = lib, upgrade = "never", ...),
             error = function(e) message("cannot install ", p, "@", todo[[p]], ": ", conditionMessage(e)))
  }
}

# The pins that are not wholly installed in `lib` at their version, as "name@version", with the
# version that is installed instead where there is one.
corvel_pins_not_installed <- function(pins, lib) {
  have <- vapply(names(pins), corvel_installed_version, "", lib = lib)
  wrong <- is.na(have) | have != corvel_canonical_version(pins)
  shown <- paste0(names(pins), "@", pins, ifelse(is.na(have), "", paste0(" (", have, " is installed)")))
  shown[wrong]
}

# The name and version in the DESCRIPTION of a local package: a folder, or a file that
# R CMD build makes (.tar.gz, .tgz) or a Windows binary (.zip), whose DESCRIPTION is in the
# package's folder at its top.
corvel_local_description <- function(path) {
  if (dir.exists(path)) return(read.dcf(file.path(path, "DESCRIPTION"), c("Package", "Version"))[1, ])
  folder <- tempfile()
  on.exit(unlink(folder, recursive = TRUE))
  zip <- endsWith(tolower(path), ".zip")
  files <- if (zip) unzip(path, list = TRUE)$Name else untar(path, list = TRUE)
  top <- dirname(files)
  inside <- files[basename(files) == "DESCRIPTION" & top != "." & !grepl("/", top, fixed = TRUE)]
  if (zip) unzip(path, inside[1], exdir = folder) else untar(path, inside[1], exdir = folder)
  read.dcf(file.path(folder, inside[1]), c("Package", "Version"))[1, ]
}

# The local packages among `paths` that are not wholly installed in `lib` at their own version.
corvel_local_not_installed <- function(paths, lib) {
  installed <- function(path) {
    description <- tryCatch(corvel_local_description(path), error = function(e) NULL)
    if (is.null(description)) return(FALSE)
    have <- corvel_installed_version(description[["Package"]], lib)
    !is.na(have) && have == corvel_canonical_version(description[["Version"]])
  }
  paths[!vapply(paths, installed, NA)]
}
