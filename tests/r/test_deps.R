# A project's DESCRIPTION (--deps, --needs): read as remotes reads it, its Remotes and Config/Needs
# checked before anything runs, its dependencies installed and told after the install.
source("fixtures.R", local = TRUE)

# check_project on the run of a project in `dir` with the Config/Needs `needs`.
check <- function(dir, needs = NULL, lib = new_folder()) corvel$check_project(run_of(lib, deps = dir, needs = needs))

# Missing, a folder, not a regular file, empty, or not one record: refused with the reason.
dir <- new_folder()
expect_equal(error_of(check(dir)), paste("no DESCRIPTION file in", dir))
dir.create(file.path(dir, "DESCRIPTION"))
expect_equal(error_of(check(dir)), paste("no DESCRIPTION file in", dir))
expect_true(endsWith(error_of(check(project(character()))), "empty or not a regular file"))
expect_true(endsWith(error_of(check(project("Package: a", "", "Package: b"))), "expected one record"))
if (.Platform$OS.type == "unix" && nzchar(Sys.which("mkfifo"))) {
  # Read, a FIFO would wait for a writer for ever.
  dir <- new_folder()
  system2("mkfifo", file.path(dir, "DESCRIPTION"))
  expect_true(endsWith(error_of(check(dir)), "empty or not a regular file"))
}

# Field names count in any case, as remotes lower-cases them.
fields <- corvel$read_description(project("Package: p", "REMOTES: o/r", "imports: alpha"))
expect_equal(fields[["remotes"]], "o/r")
expect_equal(fields[["imports"]], "alpha")

# Remotes entries reach git through a shell: what a shell or git would read is refused, under
# every spelling of the field.
refused <- c("git::https://x/$(touch${IFS}/tmp/PWNED)", "o/r;id", "git::file:///srv/repo.git@--output",
             "-o/r", "o/-r", "o/r/-sub", "git::https://host/-x/r.git", "o/r@-ref", "o/r@ref`id`", "o/r ref")
for (field in c("Remotes", "REMOTES", "remotes", "ReMoTeS")) {
  for (entry in refused) {
    message <- error_of(check(project("Package: p", paste0(field, ": ok/repo, ", entry))))
    expect_equal(message, paste("refusing Remotes entries with characters that a shell would read:", entry),
                 info = paste(field, entry))
  }
}
safe <- paste("o/r, github::o/r@v1.0, gitlab::g/p/sub, git::https://host.example/a/b.git@main,",
              "url::https://x.example/p_1.0.tar.gz")
expect_true(check(project("Package: p", paste("Remotes:", safe))))

# Config/Needs entries: package names and GitHub repositories, nothing a shell would read.
expect_true(all(vapply(c("dplyr", "data.table", "R6"), corvel$is_package_name, NA)))
expect_false(any(vapply(c("x", "1a", "a.", "a_b", "a-b", "ü1"), corvel$is_package_name, NA)))
expect_true(corvel$is_github_ref("tidyverse/tidytemplate"))
expect_false(any(vapply(c("a/b/c", "a/", "-a/b", "a/b@main", "github::a/b", "a/$(id)"), corvel$is_github_ref, NA)))
dir <- project("Package: p", "Config/Needs/website: tidyverse/tidytemplate, pkgdown",
               "config/needs/check: rcmdcheck", "Config/Needs/bad: ok, a/b;id, x y")
expect_equal(corvel$needs_entries(corvel$read_description(dir), c("website", "Check")),
             c("tidyverse/tidytemplate", "pkgdown", "rcmdcheck"))
expect_true(check(dir, c("website", "check")))
expect_equal(error_of(check(dir, "bad")),
             "refusing Config/Needs entries that are neither a package name nor owner/repo: a/b;id, x y")

# Version requirements, as remotes reads them; entries may span lines.
expect_equal(corvel$squash(" a \n\t b  c "), "a b c")
expect_equal(corvel$requirement("alpha (>=\n  1.1)"), c(name = "alpha", need = ">= 1.1"))
meets <- list(c("1.0", "", TRUE), c("1.0", ">= 1.0", TRUE), c("1.0", "> 1.0", FALSE), c("1.0-1", "== 1.0.1", TRUE),
              c("0.9", "< 1.0", TRUE), c("1.0", "!= 1.0", FALSE), c("1.0", ">= x", FALSE), c("1.0", "~ 1.0", FALSE))
for (case in meets) expect_equal(corvel$meets(case[1], case[2]), as.logical(case[3]), info = toString(case))
expect_true(corvel$meets_all("1.5", c(">= 1.2", "<= 1.6")))
expect_false(corvel$meets_all("2.0", c(">= 1.2", "<= 1.6")))
expect_true(corvel$meets_all("2.0", character()))

# A package named in several entries must meet them all; one without a version has no need.
expect_equal(corvel$requirements_by_package(c("R (>= 3.5)", "alpha (>= 1.2)", "beta", "alpha (<=\n  1.6)", "beta",
                                             "alpha (>= 1.2)")),
             list(R = ">= 3.5", alpha = c(">= 1.2", "<= 1.6"), beta = character()))

# The run notes before the install which declared dependencies and Config/Needs entries are
# met: installed where R looks at the version asked for; R and base packages always are.
lib <- new_folder()
fake_install(lib, "alpha", "1.0")
fake_install(lib, "beta", "0.9.0")
fake_install(lib, "pkgdown", "2.0")
dir <- project("Package: p", "Depends: R (>= 3.0), utils", "imports: alpha (>=", "  1.1), beta,",
               "    gamma, delta (>= 0.1), epsilon", "LinkingTo: alpha (== 1.0)", "Suggests: zeta",
               "Config/Needs/website: pkgdown, corvelcheckr, never, o/tidytemplate, o/gone")
repo <- repository(list(record("alpha", "1.1"), record("delta", "0.2"), record("epsilon", "1.0", Imports = "broken"),
                        record("broken", "1.0"), record("gamme", "1.0")))
run <- run_of(lib, repo = repo, deps = dir, needs = "website")
expect_true(corvel$check_project(run))
expect_equal(run$project$deps, c("R (>= 3.0)", "utils", "alpha (>=\n1.1)", "beta", "gamma", "delta (>= 0.1)", "epsilon",
                                 "alpha (== 1.0)"))
expect_equal(run$project$deps_before, c(TRUE, TRUE, FALSE, TRUE, FALSE, FALSE, FALSE, TRUE))
expect_equal(run$project$needs_before, c(TRUE, FALSE, FALSE, FALSE, FALSE))

# What the install gave: the dependencies that were unmet before, each installed or failed
# with its reason, and every Config/Needs entry, a GitHub one by the package that remotes
# named. Dependencies that were met are no news.
fake_install(lib, "delta", "0.2")
fake_install(lib, "corvelcheckr", "1.4")
fake_install(lib, "tidytemplate", "0.1")
run$project$refs <- list("o/tidytemplate" = "tidytemplate", "o/gone" = NA_character_)
results <- corvel$project_results(run)
expect_equal(described(results, c("kind", "name", "requested", "status", "reason", "names", "before", "after")),
             c("dependency | alpha | alpha (>= 1.1) | failed | build_failed |  | NA | 1.0",
               "dependency | gamma | gamma | failed | not_found | gamme | NA | NA",
               "dependency | delta | delta (>= 0.1) | installed | NA |  | NA | 0.2",
               "dependency | epsilon | epsilon | failed | dependency_failed | broken | NA | NA",
               "needs | pkgdown | pkgdown | already_installed | NA |  | 2.0 | 2.0",
               "needs | corvelcheckr | corvelcheckr | installed | NA |  | NA | 1.4",
               "needs | never | never | failed | not_found |  | NA | NA",
               "needs | tidytemplate | o/tidytemplate | installed | NA |  | NA | 0.1",
               "needs | NA | o/gone | failed | build_failed |  | NA | NA"))
expect_equal(results[[8]]$repository, "o/tidytemplate")
expect_equal(corvel$summary_line(results[[1]], run),
             "alpha 1.0 failed: failed to build or install (see R's output above) (from alpha (>= 1.1))")
expect_equal(corvel$project_results(run_of(lib)), list())

# The project step, with nothing to download: remotes finds the met dependency on the library
# path (a run puts a named library first, as here), an unmet one that no repository has at the
# version required is said and skipped, and the run goes on to the Config/Needs entries.
if (requireNamespace("remotes", quietly = TRUE)) {
  lib <- new_folder()
  fake_install(lib, "alpha", "1.0")
  fake_install(lib, "olddep", "1.0")
  dir <- project("Package: p", "Version: 1.0", "Imports: alpha (>= 1.0), missingdep, olddep (>= 2.0)",
                 "Config/Needs/check: alpha, needsmissing")
  run <- run_of(lib, repo = repository(list(record("alpha", "1.0"), record("olddep", "1.5"))), deps = dir,
                needs = "check")
  corvel$check_project(run)
  old_paths <- .libPaths()
  .libPaths(c(lib, old_paths))
  shown <- outcome_of(suppressWarnings(corvel$install_project(run)))
  .libPaths(old_paths)
  expect_true(is.na(shown$error))
  expect_false(any(grepl("alpha", shown$messages)))
  expect_equal(sum(startsWith(shown$messages, "cannot install missingdep: ")), 1)
  expect_equal(sum(startsWith(shown$messages, "cannot install olddep (>= 2.0): ")), 1)
  expect_equal(described(corvel$project_results(run), c("kind", "requested", "status", "reason", "after")),
               c("dependency | missingdep | failed | not_found | NA",
                 "dependency | olddep (>= 2.0) | failed | build_failed | 1.0",
                 "needs | alpha | already_installed | NA | 1.0", "needs | needsmissing | failed | not_found | NA"))
}
