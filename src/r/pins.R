# corvel's R: packages asked for at an exact version (NAME@VERSION), and local packages.

# `version` written the one way R writes it ("1.0-2" is "1.0.2"); NA for a text that is none.
canonical_version <- function(version) {
  vapply(version, function(v) tryCatch(as.character(package_version(v)), error = function(e) NA_character_), "",
         USE.NAMES = FALSE)
}

# Whether the installed `version` (NA for none) is the version `wanted`, as R compares versions:
# "1.5" is "1.5.0", and "1.0-2" is "1.0.2".
same_version <- function(version, wanted) {
  !is.na(version) && isTRUE(tryCatch(package_version(version) == package_version(wanted), error = function(e) FALSE))
}

# Installs each version that `run` asks for (its pins, versions named by package) into its
# library at exactly that version, with its dependencies from the run's repositories, unless
# that version is there already: the repositories' current version as install.packages
# installs it (a binary where they serve one), an older one from a repository's archive
# through remotes. A version that no repository has is noted as such.
install_pins <- function(run) {
  pins <- run$pins
  todo <- pins[!vapply(seq_along(pins), function(i) same_version(run$pins_before[[i]], pins[[i]]), NA)]
  if (!length(todo)) return(invisible())
  repos <- run$repos
  available <- available.packages(repos = repos)
  offered <- available[match(names(todo), rownames(available)), "Version"]
  current <- names(todo)[vapply(seq_along(todo), function(i) same_version(offered[[i]], todo[[i]]), NA)]
  options <- install_options(run)
  if (length(current)) do.call(install.packages, c(list(current, repos = repos, lib = run$lib), options))
  for (p in setdiff(names(todo), current)) {
    key <- paste0(p, "@", todo[[p]])
    # remotes looks the version up in the repositories' index and archives first, and says so
    # when none has it.
    found <- tryCatch({
      remotes:::download_version_url(p, todo[[p]], repos, getOption("pkgType"), available = available)
      TRUE
    }, error = function(e) FALSE)
    if (!found) {
      message("cannot install ", key, ": no repository has this version")
      note_failure(run, key, "version_not_found", names = todo[[p]])
      next
    }
    tryCatch(do.call(remotes::install_version,
                     c(list(p, todo[[p]], repos = repos, lib = run$lib, upgrade = "never"), options)),
             error = function(e) {
               message("cannot install ", key, ": ", conditionMessage(e))
               note_failure(run, key, "build_failed", conditionMessage(e))
             })
  }
}

# What each version that `run` asked for came to.
pin_results <- function(run) {
  one <- function(i) {
    p <- names(run$pins)[i]
    wanted <- run$pins[[i]]
    key <- paste0(p, "@", wanted)
    before <- run$pins_before[[i]]
    after <- installed_version(p, run$lib)
    note <- run$notes[[key]]
    if (!same_version(after, wanted)) {
      # A lockfile's package from Bioconductor fails for that when Bioconductor was out of reach.
      bioc <- if (p %in% run$request$bioc_packages) bioc_failure(run)
      why <- if (!is.null(bioc)) bioc else if (is.null(note)) why_failed(p, run) else note
      return(result("pin", p, key, "failed", before, after, why$reason, why$names))
    }
    lacking <- lacking_result("pin", p, key, before, after, run$lib)
    if (!is.null(lacking)) return(lacking)
    if (same_version(before, wanted)) return(result("pin", p, key, "already_installed", before, after))
    result("pin", p, key, installed_status(before, after), before, after)
  }
  lapply(seq_along(run$pins), one)
}

# The name and version (or the other `fields`) in the DESCRIPTION of a local package: a folder,
# or a file that R CMD build makes (.tar.gz, .tgz) or a Windows binary (.zip), whose DESCRIPTION
# is in the package's folder at its top.
local_description <- function(path, fields = c("Package", "Version")) {
  # tar would say it on the terminal and give R only its exit status.
  if (!file.exists(path)) stop("no such file or folder", call. = FALSE)
  if (dir.exists(path)) return(read.dcf(file.path(path, "DESCRIPTION"), fields)[1, ])
  folder <- tempfile()
  on.exit(unlink(folder, recursive = TRUE))
  zip <- endsWith(tolower(path), ".zip")
  files <- if (zip) unzip(path, list = TRUE)$Name else untar(path, list = TRUE)
  top <- dirname(files)
  inside <- files[basename(files) == "DESCRIPTION" & top != "." & !grepl("/", top, fixed = TRUE)]
  if (!length(inside)) stop("no DESCRIPTION in a package folder at its top", call. = FALSE)
  if (zip) unzip(path, inside[1], exdir = folder) else untar(path, inside[1], exdir = folder)
  read.dcf(file.path(folder, inside[1]), fields)[1, ]
}

# The local package at `path` (as written, and as R opens it), as a run notes it before the
# install: its name and version (NA when it can't be read, with the problem), and the version
# installed in `lib` before.
local_package <- function(path, lib) {
  opened <- opened_path(path)
  description <- tryCatch(local_description(opened), error = function(e) conditionMessage(e),
                          warning = function(w) conditionMessage(w))
  if (is.character(description) && length(description) == 1 && is.null(names(description))) {
    return(list(path = path, opened = opened, name = NA_character_, version = NA_character_, problem = description,
                before = NA_character_))
  }
  name <- unname(description[["Package"]])
  list(path = path, opened = opened, name = name, version = unname(description[["Version"]]), problem = NULL,
       before = installed_version(name, lib))
}

# Installs every local package of `run` from its file or folder, with its dependencies from the
# run's repositories; one that fails does not keep the others from being installed.
install_local <- function(run) {
  for (l in run$local) {
    if (!is.null(l$problem)) {
      message("cannot install ", l$path, ": ", l$problem)
      next
    }
    tryCatch(do.call(remotes::install_local, c(list(l$opened, upgrade = "never", force = TRUE, repos = run$repos,
                                                     lib = run$lib), install_options(run))),
             error = function(e) {
               message("Error: ", conditionMessage(e))
               note_failure(run, l$path, "build_failed", conditionMessage(e))
             })
  }
}

# What each local package of `run` came to.
local_results <- function(run) {
  one <- function(l) {
    if (!is.null(l$problem)) return(result("local", NA_character_, l$path, "failed", reason = "not_a_package",
                                           names = l$problem))
    after <- installed_version(l$name, run$lib)
    if (!is.null(run$notes[[l$path]]) || !same_version(after, l$version)) {
      return(result("local", l$name, l$path, "failed", l$before, after, "build_failed"))
    }
    lacking <- lacking_result("local", l$name, l$path, l$before, after, run$lib)
    if (!is.null(lacking)) return(lacking)
    result("local", l$name, l$path, installed_status(l$before, after), l$before, after)
  }
  lapply(run$local, one)
}
