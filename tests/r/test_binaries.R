# Binary installs at network speed: the Built check, the unpack and swap into a library, the
# download cache's keys and index, and a whole install from a file:// repository of binaries.
source("fixtures.R", local = TRUE)

# A binary package file of `name` at `version` in a new folder, as R CMD INSTALL --build makes
# one: the installed folder, with its Built field (this R's, or `built`) and Meta/package.rds,
# packed under the source file name. `fields` go into its DESCRIPTION.
binary_file <- function(name, version = "1.0", fields = character(), built = NULL) {
  folder <- fake_install(new_folder(), name, version, fields)
  if (!is.null(built)) {
    description <- read.dcf(file.path(folder, "DESCRIPTION"))
    description[, "Built"] <- built
    write.dcf(description, file.path(folder, "DESCRIPTION"))
  }
  tarball_of(folder, new_folder())
}

# The Built check: this R's major.minor, platform and OS type; a package without compiled code
# names no platform.
this_r <- getRversion()
here <- R.version$platform
cases <- list(
  list(paste0("R ", this_r, "; ", here, "; 2024-01-01 00:00:00 UTC; unix"), TRUE),
  list(paste0("R ", this_r, "; ; 2024-01-01 00:00:00 UTC; unix"), TRUE),
  list(paste0("R ", unlist(this_r)[1], ".", unlist(this_r)[2], ".99; ; 2024-01-01; unix"), TRUE),
  list("R 3.6.0; ; 2020-01-01 00:00:00 UTC; unix", FALSE),
  list(paste0("R ", unlist(this_r)[1], ".", unlist(this_r)[2] + 1, ".0; ; 2024-01-01; unix"), FALSE),
  list(paste0("R ", this_r, "; aarch64-apple-darwin20; 2024-01-01; unix"), FALSE),
  list(paste0("R ", this_r, "; ; 2024-01-01; windows"), FALSE),
  list("not a Built field", FALSE)
)
for (case in cases) {
  mismatch <- corvel$built_mismatch(case[[1]], version = this_r, platform = here, os = "unix")
  expect_equal(is.null(mismatch), case[[2]], info = case[[1]])
}
expect_true(grepl("R 3.6.0", corvel$built_mismatch("R 3.6.0; ; 2020-01-01; unix", os = "unix")))

# A binary goes in whole; over an old copy it takes its place, and the lock folder goes.
lib <- new_folder()
outcome <- corvel$install_binary_file(binary_file("alpha", "2.0"), "alpha", lib)
expect_equal(outcome$status, "installed")
expect_equal(corvel$installed_version("alpha", lib), "2.0")
fake_install(lib, "beta", "1.0")
outcome <- corvel$install_binary_file(binary_file("beta", "2.0"), "beta", lib)
expect_equal(outcome$status, "installed")
expect_equal(corvel$installed_version("beta", lib), "2.0")
expect_equal(sort(list.files(lib)), c("alpha", "beta"))

# What is refused leaves the library as it was: a binary for another R, a file that holds
# another package, a lock that another install holds. A source package is left to R CMD INSTALL.
lib <- new_folder()
fake_install(lib, "gamma", "1.0")
refused <- list(
  list(binary_file("gamma", "2.0", built = "R 3.6.0; ; 2020-01-01 00:00:00 UTC; unix"), "built for R 3.6.0"),
  list(binary_file("other", "2.0"), "does not hold the package gamma")
)
for (case in refused) {
  outcome <- corvel$install_binary_file(case[[1]], "gamma", lib)
  expect_equal(outcome$status, "failed")
  expect_true(grepl(case[[2]], outcome$message, fixed = TRUE), info = outcome$message)
  expect_equal(corvel$installed_version("gamma", lib), "1.0")
  expect_equal(list.files(lib), "gamma")
}
dir.create(file.path(lib, "00LOCK-gamma"))
outcome <- corvel$install_binary_file(binary_file("gamma", "2.0"), "gamma", lib)
expect_true(grepl("cannot lock", outcome$message))
expect_true(dir.exists(file.path(lib, "00LOCK-gamma")))
unlink(file.path(lib, "00LOCK-gamma"), recursive = TRUE)
source_file <- tarball_of(source_package(new_folder(), "gamma", "3.0"), new_folder())
expect_equal(corvel$install_binary_file(source_file, "gamma", lib)$status, "source")
expect_equal(corvel$installed_version("gamma", lib), "1.0")

# When the new copy can't be moved in, the old one is put back; when that fails too, it stays
# in the lock folder rather than going with it.
failing_move_in <- function(fail_restore) {
  function(from, to) {
    if (grepl("/new/", from, fixed = TRUE)) return(FALSE)
    if (fail_restore && grepl("00LOCK", from, fixed = TRUE)) return(FALSE)
    file.rename(from, to)
  }
}
lib <- new_folder()
fake_install(lib, "delta", "1.0")
outcome <- corvel$install_binary_file(binary_file("delta", "2.0"), "delta", lib, move = failing_move_in(FALSE))
expect_equal(outcome$status, "failed")
expect_true(grepl("the old copy is back", outcome$message))
expect_equal(corvel$installed_version("delta", lib), "1.0")
expect_equal(list.files(lib), "delta")
# An interrupt between the moves, as when corvel ends the run on a signal, puts the old copy back
# all the same.
interrupted_move_in <- function(from, to) {
  if (grepl("/new/", from, fixed = TRUE)) stop("interrupted")
  file.rename(from, to)
}
expect_equal(error_of(corvel$install_binary_file(binary_file("delta", "2.0"), "delta", lib, move = interrupted_move_in)),
             "interrupted")
expect_equal(corvel$installed_version("delta", lib), "1.0")
expect_equal(list.files(lib), "delta")
outcome <- corvel$install_binary_file(binary_file("delta", "2.0"), "delta", lib, move = failing_move_in(TRUE))
expect_true(grepl("00LOCK-delta", outcome$message))
expect_equal(corvel$installed_version("delta", file.path(lib, "00LOCK-delta")), "1.0")

# The cache: the folder by platform and XDG_CACHE_HOME, one folder per repository even for URLs
# with the same letters, and the file's MD5 sum in its name.
old <- Sys.getenv(c("XDG_CACHE_HOME", "LOCALAPPDATA"), unset = NA)
Sys.setenv(XDG_CACHE_HOME = "/srv/cache", LOCALAPPDATA = "C:/Users/u/AppData/Local")
expect_equal(corvel$cache_folder(windows = FALSE), "/srv/cache/corvel")
expect_equal(corvel$cache_folder(windows = TRUE), "C:/Users/u/AppData/Local/corvel")
Sys.setenv(XDG_CACHE_HOME = "relative/cache")
expect_equal(corvel$cache_folder(windows = FALSE), file.path(path.expand("~"), ".cache", "corvel"))
Sys.unsetenv("XDG_CACHE_HOME")
expect_equal(corvel$cache_folder(windows = FALSE), file.path(path.expand("~"), ".cache", "corvel"))
for (name in names(old)) if (is.na(old[[name]])) Sys.unsetenv(name) else do.call(Sys.setenv, as.list(old[name]))
keys <- vapply(c("http://a/b_c/src/contrib", "http://a/b/c/src/contrib", "https://a/b/c/src/contrib"),
               corvel$repository_key, "")
expect_equal(length(unique(keys)), 3)
expect_false(any(grepl("[/:]", keys)))
expect_equal(corvel$repository_key("http://a/b"), corvel$repository_key("http://a/b"))
path <- corvel$cached_path("/c", "http://a/src/contrib", "x_1.0.tar.gz", "0123abcd")
expect_equal(basename(path), "0123abcd-x_1.0.tar.gz")

# A kept index comes back as it was kept; a file that is no index does not.
cache <- new_folder()
index <- available.packages(repos = repository(list(record("alpha", "1.0"))))
expect_true(corvel$keep_index(cache, "http://r/src/contrib", index))
expect_equal(corvel$kept_index(cache, "http://r/src/contrib")$index, index)
expect_null(corvel$kept_index(cache, "http://elsewhere/src/contrib"))
writeLines("garbage", corvel$cached_index_path(cache, "http://r/src/contrib"))
expect_null(corvel$kept_index(cache, "http://r/src/contrib"))
expect_equal(list.files(file.path(cache, "index"), all.files = TRUE, no.. = TRUE), basename(corvel$cached_index_path(cache, "http://r/src/contrib")))

# What a run ended on a signal left half written goes a day later, not while a run may still be
# writing it.
folder <- new_folder()
file.create(file.path(folder, c(".part-1-a", ".part-2-b", "kept.tar.gz")))
Sys.setFileTime(file.path(folder, c(".part-1-a", "kept.tar.gz")), Sys.time() - 2 * 86400)
corvel$sweep_temporary(folder)
expect_equal(sort(list.files(folder, all.files = TRUE, no.. = TRUE)), c(".part-2-b", "kept.tar.gz"))

# A file is good only with the MD5 sum asked for.
file <- binary_file("alpha")
sum <- unname(tools::md5sum(file))
expect_equal(corvel$has_md5(c(file, file, file, "/no/such/file"), c(sum, toupper(sum), NA, sum)),
             c(TRUE, TRUE, FALSE, FALSE))

# A whole install from a file:// repository of binaries: the dependencies that come with the
# package, each installed after what it needs, one at a time and in parallel; what is installed
# already stays; a package whose dependency failed is not tried.
# The whole installs keep their cache in a folder of their own.
old_cache_home <- Sys.getenv("XDG_CACHE_HOME", unset = NA)
Sys.setenv(XDG_CACHE_HOME = new_folder())
binary_repository <- function(...) {
  folders <- lapply(list(...), function(p) fake_install(new_folder(), p[[1]], "1.0", p[-1]))
  repository(sources = unlist(folders))
}
repo <- binary_repository(c("base1"), c("mid1", Imports = "base1"), c("mid2", Imports = "base1, mid1"),
                          c("top1", Depends = "mid2", Imports = "mid1"))
for (jobs in c(1L, 4L)) {
  lib <- new_folder()
  fake_install(lib, "base1")
  run <- run_of(lib, "top1", repo, jobs = jobs)
  outcome <- outcome_of(corvel$install_binaries(run, "top1"))
  expect_equal(outcome$value, c("mid1", "mid2", "top1"), info = jobs)
  expect_equal(sort(list.files(lib)), c("base1", "mid1", "mid2", "top1"))
  done <- sub("^\\[[0-9]+/3\\] ([a-z0-9]+) .*", "\\1", grep("^\\[", outcome$messages, value = TRUE))
  expect_equal(done, c("mid1", "mid2", "top1"), info = jobs)
}
repo <- binary_repository(c("top2", Imports = "gone2"))
corvel_repo <- sub("^file://", "", repo)
folder <- fake_install(new_folder(), "gone2", "1.0")
description <- read.dcf(file.path(folder, "DESCRIPTION"))
description[, "Built"] <- "R 3.6.0; ; 2020-01-01 00:00:00 UTC; unix"
write.dcf(description, file.path(folder, "DESCRIPTION"))
tarball_of(folder, file.path(corvel_repo, "src", "contrib"))
tools::write_PACKAGES(file.path(corvel_repo, "src", "contrib"), type = "source")
lib <- new_folder()
outcome <- outcome_of(corvel$install_binaries(run_of(lib, "top2", repo, jobs = 2L), "top2"))
expect_equal(list.files(lib), character())
expect_true(any(grepl("gone2 failed: built for R 3.6.0", outcome$messages)))
expect_true(any(grepl("top2 skipped: its dependency gone2 failed", outcome$messages)))

# The installs' forks are ended and reaped before the run goes on: an R process started with a
# time limit right after them (as the load check starts one) would otherwise take the signal
# that tells R's parallel package a fork ended, and R would wait 10 s at its end and then say
# that it could not end some child processes. The run is an R of its own, since that is where
# it shows.
repo <- binary_repository(c("last1"), c("last2", Imports = "last1"))
script <- tempfile(fileext = ".R")
writeLines(c(
  sprintf("source(%s, chdir = TRUE)", deparse(normalizePath("fixtures.R"))),
  sprintf("invisible(corvel$install_binaries(run_of(%s, 'last2', %s, jobs = 2L), 'last2'))",
          deparse(new_folder()), deparse(repo)),
  "invisible(system2(file.path(R.home('bin'), 'Rscript'), c('-e', '0'), timeout = 60))"
), script)
started <- Sys.time()
output <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE))
expect_true(difftime(Sys.time(), started, units = "secs") < 8, info = paste(output, collapse = "\n"))
expect_false(any(grepl("unable to terminate", output)), info = paste(output, collapse = "\n"))

# The installed-check tells the new copy from the old one after a swap, by the marker that
# Windows runs put into the old copy and by its DESCRIPTION alike: a copy moved in is new, a
# copy put back is the old one.
for (marking in c(TRUE, FALSE)) {
  lib <- new_folder()
  fake_install(lib, "eps", "1.0")
  fake_install(lib, "zeta", "1.0")
  previous <- corvel$mark_previous(run_of(lib, c("eps", "zeta")), MARKER, marking = marking)
  corvel$install_binary_file(binary_file("eps", "1.0"), "eps", lib)
  corvel$install_binary_file(binary_file("zeta", "1.0"), "zeta", lib, move = failing_move_in(FALSE))
  expect_equal(corvel$kept_copies(previous), "zeta", info = marking)
}

# Names from the index become paths: a file name with a folder in it stops the plan, which hands
# the install to install.packages.
repo <- repository(list(record("evil", "1.0", File = "../../evil_1.0.tar.gz")))
run <- run_of(new_folder(), "evil", repo)
expect_true(grepl("odd packages or files: evil", error_of(corvel$fetch_plan(run, "evil", NULL))))
if (is.na(old_cache_home)) Sys.unsetenv("XDG_CACHE_HOME") else Sys.setenv(XDG_CACHE_HOME = old_cache_home)
