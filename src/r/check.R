# corvel's R: the installed-check.
#
# install.packages, update.packages and remotes::install_git only warn when a package can't be
# installed, so R would end with status 0 after a failed install. The end of a run turns into an
# error a requested package that is not wholly installed in the target library or is still its
# previous copy, a git package not built from the commit that its ref names now, and a package
# that an update left outdated.

# Whether package `p` is wholly installed in `lib`: R writes Meta/package.rds last, so a folder
# that an interrupted install left behind does not count.
is_complete <- function(p, lib) {
  nzchar(system.file(package = p, lib.loc = lib)) && file.exists(file.path(lib, p, "Meta", "package.rds"))
}

# The packages that `run` asked for by name that are not wholly installed in its library yet.
not_installed <- function(run) {
  run$packages[!vapply(run$packages, is_complete, NA, lib = run$lib)]
}

# The identity of the DESCRIPTION file in `folder`: size, modification and status-change
# times, digest; NULL when there is none. Every install writes a new DESCRIPTION, while R moves
# a copy to its backup and back untouched.
description_identity <- function(folder) {
  file <- file.path(folder, "DESCRIPTION")
  info <- file.info(file, extra_cols = FALSE)
  if (!is.na(info$size)) list(info$size, info$mtime, info$ctime, tools::md5sum(file)[[1]])
}

# Notes in `run`, just before the install of the packages it asks for by name, what tells the
# copies already there from new ones: the identity of each copy's DESCRIPTION, in the package's
# folder and in the backup folder (00LOCK-*) of an install running at the same time; and, on
# Windows, where R backs up and restores a copy by copying it, which gives its DESCRIPTION a new
# identity, a marker file named `marker`, this R process's id and its session folder, put into
# each copy's folder and copied along with it. No package ships that name, and overlapping runs
# leave each other's alone. Elsewhere R moves copies, and a marker could only be left behind;
# `marking` says whether to mark.
mark_previous <- function(run, marker = ".corvel-previous-copy-", marking = .Platform$OS.type == "windows") {
  lib <- run$lib
  packages <- run$packages
  here <- list.files(lib)
  copies <- intersect(packages, here)
  locked <- substring(intersect(paste0("00LOCK-", packages), here), 8)
  folders <- file.path(lib, c(copies, file.path(paste0("00LOCK-", locked), locked)))
  identities <- setNames(lapply(folders, description_identity), c(copies, locked))
  marker <- paste0(marker, Sys.getpid(), "-", basename(tempdir()))
  # A folder that is a link (a project library linked into a shared cache) gets no marker: it
  # would land outside the library, and stay there when R replaces the link. The identity of
  # its DESCRIPTION tells a new copy all the same.
  real <- if (marking) copies[!nzchar(Sys.readlink(file.path(lib, copies)))] else character()
  marked <- real[file.create(file.path(lib, real, marker), showWarnings = FALSE)]
  # The markers go when R ends, after an error or an interrupt too; the check takes them away
  # before. The list holds the environment, which keeps the finalizer from running earlier.
  previous <- list(lib = lib, packages = packages, marker = marker, marked = marked, copies = Filter(length, identities))
  reg.finalizer(environment(), function(e) kept_copies(previous), onexit = TRUE)
  run$previous <- c(previous, env = environment())
  invisible(run$previous)
}

# The packages whose copy noted in `previous` (from mark_previous) is still in place, kept or
# put back by R. The markers go, but from a folder that has become a link.
kept_copies <- function(previous) {
  markers <- file.path(previous$lib, previous$marked, previous$marker)
  marked <- previous$marked[file.exists(markers)]
  unlink(markers[!nzchar(Sys.readlink(dirname(markers)))])
  same <- function(p) identical(description_identity(file.path(previous$lib, p)), previous$copies[[p]])
  unique(c(marked, Filter(same, names(previous$copies))))
}

# The commit that the ref of a git `source` (list(url, subdir, ref, git, shown)) names now, as
# remotes resolves it; NA when it can't be told.
git_commit <- function(source) {
  source$shown <- NULL
  tryCatch(remotes:::remote_sha(do.call(remotes:::git_remote, source)), error = function(e) NA_character_)
}

# Why the git `source` failed: "clone_failed" when git can't list the repository's refs,
# "ref_not_found" when none of them is the ref asked for (and it is no commit hash), else
# "build_failed". system2 runs git through the shell: the URL, which corvel lets hold only
# shell-inert characters, is quoted all the same.
git_failure <- function(source) {
  refs <- suppressWarnings(tryCatch(system2("git", c("ls-remote", "--", shQuote(source$url)), stdout = TRUE,
                                            stderr = FALSE),
                                    error = function(e) structure(character(), status = 1L)))
  if (!is.null(attr(refs, "status"))) return("clone_failed")
  ref <- source$ref
  if (is.null(ref) || grepl("^[0-9a-f]{7,40}$", ref)) return("build_failed")
  names <- sub("^[^\t]*\t", "", refs)
  if (any(names %in% c(ref, paste0("refs/heads/", ref), paste0("refs/tags/", ref)))) "build_failed" else "ref_not_found"
}

# The version and commit (RemoteSha, NA for a package not installed from git) of every wholly
# installed package in `lib`, named by package, each with the identity of its DESCRIPTION
# (size, modification and status-change times): an entry of `known`, an earlier answer, whose
# DESCRIPTION has the same identity is taken as it is, as every install writes a new one.
library_commits <- function(lib, known = list()) {
  here <- list.files(lib)
  here <- here[file.exists(file.path(lib, here, "Meta", "package.rds"))]
  files <- file.path(lib, here, "DESCRIPTION")
  info <- file.info(files, extra_cols = FALSE)
  one <- function(k) {
    identity <- list(info$size[k], info$mtime[k], info$ctime[k])
    old <- known[[here[k]]]
    if (!is.null(old) && identical(old$identity, identity)) return(old)
    fields <- tryCatch(read.dcf(files[k], c("Version", "RemoteSha"))[1, ],
                       error = function(e) c(NA_character_, NA_character_))
    list(identity = identity, version = unname(fields[1]), sha = unname(fields[2]))
  }
  setNames(lapply(seq_along(here), one), here)
}

# What each git source of `run` came to: the package that remotes installed from it, built from
# the commit that its ref names now and with its hard dependencies, or why not. A package whose
# copy before the install was built from that very commit was already installed, whether
# remotes left it alone or, not knowing the package's name before it downloaded it, built the
# same commit again.
git_results <- function(run) {
  one <- function(g) {
    # A URL with credentials is shown with "***" in their place.
    shown <- if (is.null(g$source$shown)) g$source$url else g$source$shown
    url <- paste0(shown, if (!is.null(g$source$subdir)) paste0("/", g$source$subdir),
                  if (!is.null(g$source$ref)) paste0("@", g$source$ref))
    p <- g$name
    if (!is.null(g$error) || is.na(p) || !is_complete(p, run$lib)) {
      reason <- git_failure(g$source)
      names <- if (reason == "ref_not_found") g$source$ref else character()
      return(result("git", p, url, "failed", after = installed_version(p, run$lib), reason = reason, names = names))
    }
    after <- installed_version(p, run$lib)
    sha <- git_commit(g$source)
    if (is.na(sha) || !identical(sha, read.dcf(file.path(run$lib, p, "DESCRIPTION"), "RemoteSha")[[1]])) {
      return(result("git", p, url, "failed", after = after, reason = "build_failed"))
    }
    before <- if (is.null(g$before)) NA_character_ else g$before$version
    lacking <- lacking_result("git", p, url, before, after, run$lib)
    if (!is.null(lacking)) return(lacking)
    if (identical(g$before$sha, sha)) return(result("git", p, url, "already_installed", before, after))
    result("git", p, url, installed_status(before, after), before, after, repository = shown)
  }
  lapply(run$git, one)
}

# The packages in `lib` that are still older than the version that `repos` offer.
outdated <- function(lib, repos) {
  suppressWarnings(rownames(old.packages(lib.loc = lib, repos = repos)))
}

# The folder of the first wholly installed copy of package `p` in `paths`; NA when there is none.
find_copy <- function(p, paths) {
  folders <- file.path(paths, p)
  folders <- folders[file.exists(file.path(folders, "Meta", "package.rds"))]
  if (length(folders)) folders[1] else NA_character_
}

# Whether `version` meets the requirement `d` (one entry of tools:::.split_dependencies).
satisfies <- function(version, d) {
  is.null(d$op) || do.call(d$op, list(package_version(version), d$version))
}

# The hard dependencies (Depends, Imports, LinkingTo) of the copy of `p` in `lib`, and theirs in
# turn, that are not on the library path R uses with `lib` first at the version required: each
# as written in DESCRIPTION. A binary package installs without its dependencies, and R has no
# load test for it.
missing_dependencies <- function(p, lib) {
  paths <- unique(c(lib, .libPaths()))
  todo <- file.path(lib, p)
  seen <- todo
  missing <- character()
  while (length(todo)) {
    fields <- read.dcf(file.path(todo[1], "DESCRIPTION"), c("Depends", "Imports", "LinkingTo"))
    todo <- todo[-1]
    for (d in tools:::.split_dependencies(fields[!is.na(fields)])) {
      wanted <- if (is.null(d$op)) d$name else paste0(d$name, " (", d$op, " ", d$version, ")")
      if (d$name == "R") {
        if (!satisfies(getRversion(), d)) missing <- c(missing, wanted)
        next
      }
      folder <- find_copy(d$name, paths)
      if (is.na(folder) || !satisfies(read.dcf(file.path(folder, "DESCRIPTION"), "Version")[1], d)) {
        missing <- c(missing, wanted)
      } else if (!folder %in% seen) {
        seen <- c(seen, folder)
        todo <- c(todo, folder)
      }
    }
  }
  unique(missing)
}
