# The installed-check: complete installs, old copies told from new ones, markers, git commits
# and outdated packages.
source("fixtures.R", local = TRUE)

# Complete installs: a folder that an interrupted install left without Meta/package.rds does not count.
lib <- new_folder()
fake_install(lib, "whole")
fake_install(lib, "half", complete = FALSE)
expect_true(corvel_complete("whole", lib))
expect_false(corvel_complete("half", lib))
expect_false(corvel_complete("absent", lib))
expect_equal(corvel_not_installed(c("whole", "half", "absent"), lib), c("half", "absent"))
expect_equal(corvel_not_installed(character(), lib), character())

# The check names what is missing, kept or outdated, on one line each, and passes otherwise.
expect_null(corvel_check_installed(lib, c("whole")))
expect_equal(error_of(corvel_check_installed(lib, c("whole", "half", "absent", "half"))),
             "these packages were not installed: half, absent")
expect_equal(error_of(corvel_check_installed(lib, c("whole"), kept = "whole", git = "fromgit", outdated = "old")),
             "these packages were not installed: whole, fromgit\nthese packages were not updated: old")
expect_equal(error_of(corvel_check_installed(lib, outdated = c("a", "b"))), "these packages were not updated: a, b")

# An unchanged copy counts as kept, whether R left it in place or moved it to its backup and
# back; a new install does not. A copy parked in another run's 00LOCK folder is noted too.
lib <- new_folder()
fake_install(lib, "same")
fake_install(lib, "renewed")
fake_install(lib, "moved")
dir.create(file.path(lib, "00LOCK-parked"))
fake_install(file.path(lib, "00LOCK-parked"), "parked")
previous <- corvel_mark_previous(lib, c("same", "renewed", "moved", "parked", "absent"), MARKER, marking = TRUE)
expect_equal(sort(previous$marked), c("moved", "renewed", "same"))
expect_equal(sort(names(previous$copies)), c("moved", "parked", "renewed", "same"))
expect_equal(length(markers_under(lib)), 3)
reinstall(lib, "renewed")
file.rename(file.path(lib, "moved"), file.path(lib, "00LOCK-moved"))
file.rename(file.path(lib, "00LOCK-moved"), file.path(lib, "moved"))
file.rename(file.path(lib, "00LOCK-parked", "parked"), file.path(lib, "parked"))
expect_equal(sort(corvel_kept(previous)), c("moved", "parked", "same"))
expect_equal(markers_under(lib), character())

# Markers are for Windows, where R restores a copy by copying it: there the DESCRIPTION is new
# but the marker came along. Elsewhere nothing is marked.
expect_equal(corvel_mark_previous(lib, "same", MARKER, marking = FALSE)$marked, character())
expect_equal(markers_under(lib), character())
lib <- new_folder()
fake_install(lib, "copied")
previous <- corvel_mark_previous(lib, "copied", MARKER, marking = TRUE)
backup <- new_folder()
file.copy(file.path(lib, "copied"), backup, recursive = TRUE)
unlink(file.path(lib, "copied"), recursive = TRUE)
file.copy(file.path(backup, "copied"), lib, recursive = TRUE)
expect_equal(corvel_kept(previous), "copied")

# A package folder that is a link into a shared cache gets no marker, outside the library or
# anywhere; its DESCRIPTION still tells whether R replaced it.
if (.Platform$OS.type == "unix") {
  lib <- new_folder()
  cache <- new_folder()
  fake_install(cache, "linked")
  fake_install(cache, "relinked")
  file.symlink(file.path(cache, "linked"), file.path(lib, "linked"))
  file.symlink(file.path(cache, "relinked"), file.path(lib, "relinked"))
  previous <- corvel_mark_previous(lib, c("linked", "relinked"), MARKER, marking = TRUE)
  expect_equal(previous$marked, character())
  expect_equal(markers_under(cache), character())
  reinstall(lib, "relinked")
  expect_equal(corvel_kept(previous), "linked")
  expect_equal(c(markers_under(lib), markers_under(cache)), character())
}

# The markers go when R ends before the check, on an error too.
lib <- new_folder()
fake_install(lib, "stays")
script <- tempfile(fileext = ".R")
writeLines(c(sprintf("source(%s)", deparse(file.path(Sys.getenv("CORVEL_R_DIR"), "check.R"))),
             sprintf("previous <- corvel_mark_previous(%s, 'stays', %s, marking = TRUE)", deparse(lib), deparse(MARKER)),
             "if (length(previous$marked) != 1) quit(status = 3)",
             "stop('the install failed')"), script)
status <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script, stdout = FALSE, stderr = FALSE))
expect_equal(status, 1L)
expect_equal(markers_under(lib), character())

# Outdated packages: the ones older than the repository's index offers.
repo <- new_folder()
dir.create(file.path(repo, "src", "contrib"), recursive = TRUE)
writeLines(c("Package: behind", "Version: 2.0", "", "Package: current", "Version: 1.0"),
           file.path(repo, "src", "contrib", "PACKAGES"))
lib <- new_folder()
fake_install(lib, "behind", "1.0")
fake_install(lib, "current", "1.0")
expect_equal(corvel_outdated(lib, paste0("file://", repo)), "behind")

# Git packages count when they were built from the commit that their ref names now.
git <- Sys.which("git")
if (nzchar(git) && requireNamespace("remotes", quietly = TRUE)) {
  origin <- new_folder()
  run_git <- function(...) system2(git, c("-C", origin, ...), stdout = TRUE, stderr = TRUE)
  run_git("init", "-q", "-b", "main")
  writeLines(c("Package: fromgit", "Version: 1.0"), file.path(origin, "DESCRIPTION"))
  run_git("add", "DESCRIPTION")
  run_git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "one")
  head <- run_git("rev-parse", "HEAD")
  url <- paste0("file://", origin)
  lib <- new_folder()
  fake_install(lib, "fromgit", fields = c(RemoteSha = head))
  fake_install(lib, "stale", fields = c(RemoteSha = strrep("0", 40)))
  results <- c(fromgit = "fromgit", stale = "stale", failed = NA)
  names(results) <- c(url, url, "https://example.invalid/failed.git")
  sources <- list(list(url), list(url), list("https://example.invalid/failed.git"))
  expect_equal(corvel_git_not_installed(lib, results, sources), c("stale", "https://example.invalid/failed.git"))
  expect_true(is.na(suppressWarnings(corvel_commit(list(paste0("file://", new_folder(), "/none.git"))))))
}

# A package counts only with its hard dependencies on the library path, target library first,
# at the version it requires, and theirs in turn; base packages and R itself are there.
lib <- new_folder()
other <- new_folder()
old_paths <- .libPaths()
.libPaths(c(other, old_paths))
fake_install(lib, "top", fields = c(Depends = "R (>= 3.0), mid", Imports = "stats, gone,\n  old (>= 2.0)",
                                    LinkingTo = "headers"))
fake_install(lib, "mid", fields = c(Imports = "deep (>= 1.1)"))
fake_install(other, "deep", version = "1.0")
fake_install(other, "deep", version = "1.0")
fake_install(lib, "old", version = "1.9")
fake_install(other, "old", version = "2.1")
fake_install(lib, "headers", complete = FALSE)
fake_install(other, "headers")
fake_install(lib, "plain", fields = c(Imports = "utils"))
fake_install(lib, "future", fields = c(Depends = "R (>= 99.0)"))
expect_equal(corvel_missing_dependencies("top", lib), c("gone", "old (>= 2.0)", "deep (>= 1.1)"))
expect_equal(corvel_missing_dependencies("plain", lib), character())
expect_equal(corvel_missing_dependencies("future", lib), "R (>= 99.0)")
expect_equal(error_of(suppressMessages(corvel_check_installed(lib, c("plain", "top")))),
             "these packages were not installed: top")
expect_equal(error_of(suppressMessages(corvel_check_installed(lib, git_packages = c(u = "future", v = NA)))),
             "these packages were not installed: future")
.libPaths(old_paths)
