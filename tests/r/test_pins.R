# Packages asked for at a version (NAME@VERSION) and local packages: installed by their steps,
# and what each came to.
source("fixtures.R", local = TRUE)

expect_equal(corvel$canonical_version(c("1.0-2", "1.0.0", "x")), c("1.0.2", "1.0.0", NA))
# Versions compare as R compares them: a missing trailing zero is no difference.
same <- list(c("1.0-2", "1.0.2", TRUE), c("1.0", "1.0.0", TRUE), c("1.5", "1.5.0", TRUE), c("1.0-0", "1.0", TRUE),
             c(NA, "1.0", FALSE), c("2.0", "1.0", FALSE), c("1.0", "not a version", FALSE))
for (case in same) expect_equal(corvel$same_version(case[1], case[2]), as.logical(case[3]), info = toString(case))

lib <- new_folder()
fake_install(lib, "alpha", "1.0-0")
fake_install(lib, "gamma", "2.0", complete = FALSE)
expect_equal(corvel$installed_version("alpha", lib), "1.0-0")
expect_true(is.na(corvel$installed_version("gamma", lib)))
expect_equal(corvel$installed_versions(c("alpha", "gamma", "absent"), lib), c(alpha = "1.0-0", gamma = NA, absent = NA))

# What each pin came to, read from the library, the index and what install_pins noted.
lib <- new_folder()
fake_install(lib, "alpha", "1.0-0")
fake_install(lib, "beta", "0.9.0")
fake_install(lib, "gamma", "2.0", complete = FALSE)
fake_install(lib, "zeta", "1.0")
repo <- repository(list(record("alpha", "1.0"), record("beta", "1.0.0"), record("gamma", "2.0"), record("eta", "1.0"),
                        record("theta", "1.0", Imports = "broken"), record("broken", "1.0"), record("omikron", "1.0")))
pins <- c(alpha = "1.0.0", beta = "1.0.0", gamma = "2.0", delta = "9.9", epsilon = "2.0", zeta = "2.0", eta = "1.0",
          theta = "1.0", omicron = "1.0")
run <- run_of(lib, repo = repo, pins = pins)
expect_equal(run$pins_before, c(alpha = "1.0-0", beta = "0.9.0", gamma = NA, delta = NA, epsilon = NA, zeta = "1.0",
                                eta = NA, theta = NA, omicron = NA))
corvel$note_failure(run, "delta@9.9", "version_not_found", names = "9.9")
fake_install(lib, "epsilon", "2.0")
reinstall(lib, "zeta", "2.0")
fake_install(lib, "eta", "1.0", fields = c(Imports = "gone"))
results <- corvel$pin_results(run)
expect_equal(described(results, c("name", "requested", "status", "reason", "names", "before", "after")),
             c("alpha | alpha@1.0.0 | already_installed | NA |  | 1.0-0 | 1.0-0",
               "beta | beta@1.0.0 | failed | build_failed |  | 0.9.0 | 0.9.0",
               "gamma | gamma@2.0 | failed | build_failed |  | NA | NA",
               "delta | delta@9.9 | failed | version_not_found | 9.9 | NA | NA",
               "epsilon | epsilon@2.0 | installed | NA |  | NA | 2.0",
               "zeta | zeta@2.0 | updated | NA |  | 1.0 | 2.0",
               "eta | eta@1.0 | failed | missing_dependencies | gone | NA | 1.0",
               "theta | theta@1.0 | failed | dependency_failed | broken | NA | NA",
               "omicron | omicron@1.0 | failed | not_found | omikron | NA | NA"))
expect_true(all(vapply(results, function(r) r$kind, "") == "pin"))
lines <- vapply(results, corvel$summary_line, "", run = run)
expect_equal(lines[c(1, 2, 4, 6, 8)],
             c("alpha 1.0-0 already installed (from alpha@1.0.0)",
               "beta 0.9.0 failed: failed to build or install (see R's output above) (from beta@1.0.0)",
               paste0("delta failed: version 9.9 not found in any repository (searched ", repo, ") (from delta@9.9)"),
               "zeta updated 1.0 -> 2.0 (from zeta@2.0)",
               "theta failed: its dependency broken failed (from theta@1.0)"))

# install_pins hands a version that the repository serves now to install.packages (here the
# download fails: the index names a file the repository does not have), notes a version that
# no repository has as such, and leaves one that is there already alone.
if (requireNamespace("remotes", quietly = TRUE)) {
  lib <- new_folder()
  fake_install(lib, "there", "1.0")
  repo <- repository(list(record("alpha", "1.0"), record("delta", "1.0")))
  run <- run_of(lib, repo = repo, pins = c(alpha = "1.0", delta = "9.9", there = "1.0"))
  shown <- outcome_of(suppressWarnings(corvel$install_pins(run)))
  expect_true(is.na(shown$error))
  expect_equal(grep("^cannot install", shown$messages, value = TRUE),
               "cannot install delta@9.9: no repository has this version")
  expect_equal(names(run$notes), "delta@9.9")
  expect_equal(described(corvel$pin_results(run), c("requested", "status", "reason", "after")),
               c("alpha@1.0 | failed | build_failed | NA", "delta@9.9 | failed | version_not_found | NA",
                 "there@1.0 | already_installed | NA | 1.0"))
  # With every pin there already, the step reads no index at all.
  run <- run_of(lib, repo = "file:///nonexistent", pins = c(there = "1.0"))
  expect_null(corvel$install_pins(run))
}

# A local package is told by the name and version in its DESCRIPTION, in a folder, a source
# tarball or a zip.
sources <- new_folder()
folder <- source_package(sources, "beta", "0.9.0")
tarball <- tarball_of(folder, sources)
zip <- file.path(sources, "beta_0.9.0.zip")
local({
  old <- setwd(sources)
  on.exit(setwd(old))
  if (nzchar(Sys.which("zip"))) zip(basename(zip), "beta", flags = "-rq")
})
for (path in c(folder, tarball, if (file.exists(zip)) zip)) {
  expect_equal(unname(corvel$local_description(path)), c("beta", "0.9.0"), info = path)
}

# A path that is no package is noted with the problem when the run starts; the step says so
# and hands it to no installer.
empty <- new_folder()
loose <- file.path(new_folder(), "loose.tar.gz")
local({
  old <- setwd(dirname(loose))
  on.exit(setwd(old))
  writeLines("Package: loose", "DESCRIPTION")
  tar(basename(loose), "DESCRIPTION", compression = "gzip")
})
absent <- file.path(empty, "absent.tar.gz")
lib <- new_folder()
run <- run_of(lib, local = c(empty, loose, absent))
problems <- vapply(run$local, function(l) l$problem, "")
expect_true(startsWith(problems[1], "cannot open"))
expect_equal(problems[2], "no DESCRIPTION in a package folder at its top")
expect_equal(problems[3], "no such file or folder")
expect_true(all(vapply(run$local, function(l) is.na(l$name), NA)))
shown <- outcome_of(corvel$install_local(run))
expect_equal(shown$messages, paste0("cannot install ", c(empty, loose, absent), ": ", problems))
expect_equal(described(corvel$local_results(run), c("name", "status", "reason", "names")),
             paste("NA | failed | not_a_package |", problems))

# What each local package came to, read from the library and what install_local noted: a
# failed install, another version in place, missing dependencies.
sources <- new_folder()
lib <- new_folder()
fake_install(lib, "newer", "1.0")
fake_install(lib, "noted", "1.0")
paths <- c(source_package(sources, "fresh", "1.0"), tarball_of(source_package(sources, "newer", "2.0"), sources),
           source_package(sources, "noted", "1.1"), source_package(sources, "other", "2.0"),
           source_package(sources, "lacking", "1.0"), empty)
run <- run_of(lib, local = paths)
fake_install(lib, "fresh", "1.0")
reinstall(lib, "newer", "2.0")
fake_install(lib, "noted", "1.1")
corvel$note_failure(run, paths[3], "build_failed", "it broke")
fake_install(lib, "other", "1.9")
fake_install(lib, "lacking", "1.0", fields = c(Depends = "gone (>= 1.0)"))
results <- corvel$local_results(run)
expect_equal(described(results, c("name", "status", "reason", "before", "after")),
             c("fresh | installed | NA | NA | 1.0", "newer | updated | NA | 1.0 | 2.0",
               "noted | failed | build_failed | 1.0 | 1.1", "other | failed | build_failed | NA | 1.9",
               "lacking | failed | missing_dependencies | NA | 1.0", "NA | failed | not_a_package | NA | NA"))
expect_equal(vapply(results[c(2, 6)], corvel$summary_line, "", run = run),
             c(paste0("newer updated 1.0 -> 2.0 (from ", paths[2], ")"),
               paste0(empty, " failed: not a package: ", run$local[[6]]$problem)))
