# The installed-check's ground: complete installs, old copies told from new ones, markers,
# outdated packages and the dependencies of installed packages.
source("fixtures.R", local = TRUE)

# Complete installs: a folder that an interrupted install left without Meta/package.rds does not count.
lib <- new_folder()
fake_install(lib, "whole")
fake_install(lib, "half", complete = FALSE)
expect_true(corvel$is_complete("whole", lib))
expect_false(corvel$is_complete("half", lib))
expect_false(corvel$is_complete("absent", lib))
expect_equal(corvel$not_installed(run_of(lib, c("whole", "half", "absent"))), c("half", "absent"))
expect_equal(corvel$not_installed(run_of(lib)), character())

# The run notes what was there before it installed anything: complete copies only.
run <- run_of(lib, c("whole", "half", "absent"))
expect_equal(run$before, c(whole = "1.0", half = NA, absent = NA))

# An unchanged copy counts as kept, whether R left it in place or moved it to its backup and
# back; a new install does not. A copy parked in another run's 00LOCK folder is noted too.
lib <- new_folder()
fake_install(lib, "same")
fake_install(lib, "renewed")
fake_install(lib, "moved")
dir.create(file.path(lib, "00LOCK-parked"))
fake_install(file.path(lib, "00LOCK-parked"), "parked")
run <- run_of(lib, c("same", "renewed", "moved", "parked", "absent"))
previous <- corvel$mark_previous(run, MARKER, marking = TRUE)
expect_identical(run$previous, previous)
expect_equal(sort(previous$marked), c("moved", "renewed", "same"))
expect_equal(sort(names(previous$copies)), c("moved", "parked", "renewed", "same"))
expect_equal(length(markers_under(lib)), 3)
reinstall(lib, "renewed")
file.rename(file.path(lib, "moved"), file.path(lib, "00LOCK-moved"))
file.rename(file.path(lib, "00LOCK-moved"), file.path(lib, "moved"))
file.rename(file.path(lib, "00LOCK-parked", "parked"), file.path(lib, "parked"))
expect_equal(sort(corvel$kept_copies(previous)), c("moved", "parked", "same"))
expect_equal(markers_under(lib), character())

# Markers are for Windows, where R restores a copy by copying it: there the DESCRIPTION is new
# but the marker came along. Elsewhere nothing is marked.
expect_equal(corvel$mark_previous(run_of(lib, "same"), MARKER, marking = FALSE)$marked, character())
expect_equal(markers_under(lib), character())
lib <- new_folder()
fake_install(lib, "copied")
previous <- corvel$mark_previous(run_of(lib, "copied"), MARKER, marking = TRUE)
backup <- new_folder()
file.copy(file.path(lib, "copied"), backup, recursive = TRUE)
unlink(file.path(lib, "copied"), recursive = TRUE)
file.copy(file.path(backup, "copied"), lib, recursive = TRUE)
expect_equal(corvel$kept_copies(previous), "copied")

# A package folder that is a link into a shared cache gets no marker, outside the library or
# anywhere; its DESCRIPTION still tells whether R replaced it.
if (.Platform$OS.type == "unix") {
  lib <- new_folder()
  cache <- new_folder()
  fake_install(cache, "linked")
  fake_install(cache, "relinked")
  file.symlink(file.path(cache, "linked"), file.path(lib, "linked"))
  file.symlink(file.path(cache, "relinked"), file.path(lib, "relinked"))
  previous <- corvel$mark_previous(run_of(lib, c("linked", "relinked")), MARKER, marking = TRUE)
  expect_equal(previous$marked, character())
  expect_equal(markers_under(cache), character())
  reinstall(lib, "relinked")
  expect_equal(corvel$kept_copies(previous), "linked")
  expect_equal(c(markers_under(lib), markers_under(cache)), character())
}

# When R ends before the run finishes, on an error too, the markers go and the report is
# written all the same, with the run's status 1.
lib <- new_folder()
fake_install(lib, "stays")
report <- file.path(new_folder(), "report.json")
script <- tempfile(fileext = ".R")
writeLines(c("corvel <- new.env()",
             sprintf("for (file in Sys.glob(file.path(%s, '*.R'))) sys.source(file, envir = corvel)",
                     deparse(Sys.getenv("CORVEL_R_DIR"))),
             sprintf("run <- corvel$start(list(library = %s, packages = 'stays', cran = %s, report = %s))",
                     deparse(lib), deparse(repository()), deparse(report)),
             sprintf("previous <- corvel$mark_previous(run, %s, marking = TRUE)", deparse(MARKER)),
             "if (length(previous$marked) != 1) quit(status = 3)",
             "stop('the install failed')"), script)
status <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script, stdout = FALSE, stderr = FALSE))
expect_equal(status, 1L)
expect_equal(markers_under(lib), character())
expect_true(file.exists(report))
if (file.exists(report)) {
  written <- readLines(report)
  expect_true('  "exit_status": 1,' %in% written)
  expect_true('      "requested_as": "stays",' %in% written)
}

# Outdated packages: the ones older than the repository's index offers.
lib <- new_folder()
fake_install(lib, "behind", "1.0")
fake_install(lib, "current", "1.0")
expect_equal(corvel$outdated(lib, repository(list(record("behind", "2.0"), record("current", "1.0")))), "behind")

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
fake_install(lib, "old", version = "1.9")
fake_install(other, "old", version = "2.1")
fake_install(lib, "headers", complete = FALSE)
fake_install(other, "headers")
fake_install(lib, "plain", fields = c(Imports = "utils"))
fake_install(lib, "future", fields = c(Depends = "R (>= 99.0)"))
expect_equal(corvel$missing_dependencies("top", lib), c("gone", "old (>= 2.0)", "deep (>= 1.1)"))
expect_equal(corvel$missing_dependencies("plain", lib), character())
expect_equal(corvel$missing_dependencies("future", lib), "R (>= 99.0)")
.libPaths(old_paths)
