# corvel's R: the installed-check.
#
# install.packages, update.packages and remotes::install_git only warn when a package can't be
# installed, so R would end with status 0 after a failed install. The last statement of a run
# turns into an error a requested package that is not wholly installed in the target library
# or is still its previous copy, a git package not built from the commit that its ref names
# now, and a package that an update left outdated.

# Whether package `p` is wholly installed in `lib`: R writes Meta/package.rds last, so a folder
# that an interrupted install left behind does not count.
corvel_complete <- function(p, lib) {
  nzchar(system.file(package = p, lib.loc = lib)) && file.exists(file.path(lib, p, "Meta", "package.rds"))
}

# The `packages` that are not wholly installed in `lib` yet.
corvel_not_installed <- function(packages, lib) {
  packages[!vapply(packages, corvel_complete, NA, lib = lib)]
}

# The identity of the DESCRIPTION file in `folder`: size, modification and status-change
# times, digest; NULL when there is none. Every install writes a new DESCRIPTION, while R moves
# a copy to its backup and back untouched.
corvel_description <- function(folder) {
  file <- file.path(folder, "DESCRIPTION")
  info <- file.info(file, extra_cols = FALSE)
  if (!is.na(info$size)) list(info$size, info$mtime, info$ctime, tools::md5sum(file)[[1]])
}

# Notes, just before the install of `packages` into `lib`, what tells the copies already there
# from new ones: the identity of each copy's DESCRIPTION, in the package's folder and in the
# backup folder (00LOCK-*) of an install running at the same time; and, on Windows, where R
# backs up and restores a copy by copying it, which gives its DESCRIPTION a new identity, a
# marker file named `marker`, this R process's id and its session folder, put into each
# copy's folder and copied along with it. No package ships that name, and overlapping runs
# leave each other's alone. Elsewhere R moves copies, and a marker could only be left behind;
# `marking` says whether to mark.
corvel_mark_previous <- function(lib, packages, marker, marking = .Platform$OS.type == "windows") {
  here <- list.files(lib)
  copies <- intersect(packages, here)
  locked <- substring(intersect(paste0("00LOCK-", packages), here), 8)
  folders <- file.path(lib, c(copies, file.path(paste0("00LOCK-", locked), locked)))
  identities <- setNames(lapply(folders, corvel_description), c(copies, locked))
  marker <- paste0(marker, Sys.getpid(), "-", basename(tempdir()))
  # A folder that is a link (a project library linked into a shared cache) gets no marker: it
  # would land outside the library, and stay there when R replaces the link. The identity of
  # its DESCRIPTION tells a new copy all the same.
  real <- if (marking) copies[!nzchar(Sys.readlink(file.path(lib, copies)))] else character()
  marked <- real[file.create(file.path(lib, real, marker), showWarnings = FALSE)]
  # The markers go when R ends, after an error or an interrupt too; the check takes them away
  # before. The list holds the environment, which keeps the finalizer from running earlier.
  previous <- list(lib = lib, packages = packages, marker = marker, marked = marked, copies = Filter(length, identities))
  reg.finalizer(environment(), function(e) corvel_kept(previous), onexit = TRUE)
  c(previous, env = environment())
}

# The packages whose copy noted in `previous` (from corvel_mark_previous) is still in place,
# kept or put back by R. The markers go, but from a folder that has become a link.
corvel_kept <- function(previous) {
  markers <- file.path(previous$lib, previous$marked, previous$marker)
  marked <- previous$marked[file.exists(markers)]
  unlink(markers[!nzchar(Sys.readlink(dirname(markers)))])
  same <- function(p) identical(corvel_description(file.path(previous$lib, p)), previous$copies[[p]])
  unique(c(marked, Filter(same, names(previous$copies))))
}

# The commit that the ref of a git `source` (the url, subdir and ref arguments of its
# install_git call) names now, as remotes resolves it; NA when it can't be told.
corvel_commit <- function(source) {
  tryCatch(remotes:::remote_sha(do.call(remotes:::git_remote, source)), error = function(e) NA_character_)
}

# The git packages that are not installed in `lib` from the commit that their source names
# now: `results` holds the name install_git returned for each source, keyed by clone URL,
# `sources` the arguments of each install_git call. remotes writes the commit it built as
# RemoteSha.
corvel_git_not_installed <- function(lib, results, sources) {
  installed <- function(i) {
    p <- results[[i]]
    if (is.na(p) || !corvel_complete(p, lib)) return(FALSE)
    sha <- corvel_commit(sources[[i]])
    !is.na(sha) && identical(sha, read.dcf(file.path(lib, p, "DESCRIPTION"), "RemoteSha")[[1]])
  }
  shown <- unname(ifelse(is.na(results), names(results), results))
  shown[!vapply(seq_along(results), installed, NA)]
}

# The packages in `lib` that are still older than the version that `repos` offer.
corvel_outdated <- function(lib, repos) {
  suppressWarnings(rownames(old.packages(lib.loc = lib, repos = repos)))
}

# The folder of the first wholly installed copy of package `p` in `paths`; NA when there is none.
corvel_find <- function(p, paths) {
  folders <- file.path(paths, p)
  folders <- folders[file.exists(file.path(folders, "Meta", "package.rds"))]
  if (length(folders)) folders[1] else NA_character_
}

# Whether `version` meets the requirement `d` (one entry of tools:::.split_dependencies).
corvel_satisfies <- function(version, d) {
  is.null(d$op) || do.call(d$op, list(package_version(version), d$version))
}

# The hard dependencies (Depends, Imports, LinkingTo) of the copy of `p` in `lib`, and theirs in
# turn, that are not on the library path R uses with `lib` first at the version required: each
# as written in DESCRIPTION. A binary package installs without its dependencies, and R has no
# load test for it.
corvel_missing_dependencies <- function(p, lib) {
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
        if (!corvel_satisfies(getRversion(), d)) missing <- c(missing, wanted)
        next
      }
      folder <- corvel_find(d$name, paths)
      if (is.na(folder) || !corvel_satisfies(read.dcf(file.path(folder, "DESCRIPTION"), "Version")[1], d)) {
        missing <- c(missing, wanted)
      } else if (!folder %in% seen) {
        seen <- c(seen, folder)
        todo <- c(todo, folder)
      }
    }
  }
  unique(missing)
}

# Stops R, naming them, when any of the requested `packages` is not wholly installed in `lib`,
# is one of the `kept` old copies or lacks a hard dependency, when `git` names git packages that
# were not installed or one of the installed `git_packages` lacks a dependency, when `failed`
# names other requested packages that are not there as asked (versions asked for, local
# packages), or when `outdated` names packages that an update left behind. With the `run` that
# corvel_start noted, the summary (and the report, when asked for) comes first, and tells the
# same.
corvel_check_installed <- function(lib, packages = NULL, kept = NULL, git = NULL, outdated = NULL, git_packages = NULL,
                                   run = NULL, failed = NULL) {
  if (is.null(run)) {
    missing <- c(packages[!vapply(packages, corvel_complete, NA, lib = lib) | packages %in% kept], git)
    for (p in setdiff(unique(c(packages, git_packages)), c(missing, NA))) {
      if (length(corvel_missing_dependencies(p, lib))) missing <- c(missing, p)
    }
  } else {
    results <- corvel_results(run, kept, git, git_packages, outdated)
    unsuccessful <- Filter(function(r) r$status %in% c("failed", "kept") && !identical(r$reason, "not_updated"), results)
    missing <- vapply(unsuccessful, function(r) if (is.na(r$name)) r$requested else r$name, "")
    if (!is.null(run$logs)) run$logs$show(run$lib)
    corvel_summary(run, results)
  }
  missing <- c(missing, failed)
  problems <- c(
    if (length(missing)) paste("these packages were not installed:", toString(unique(missing))),
    if (length(outdated)) paste("these packages were not updated:", toString(outdated))
  )
  if (!is.null(run)) {
    run$status <- if (length(problems)) 1L else 0L
    if (!is.null(run$report)) problems <- c(run$report(run, results, run$status), problems)
  }
  if (length(problems)) stop(paste(problems, collapse = intToUtf8(10)), call. = FALSE)
}
