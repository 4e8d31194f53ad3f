# A project's DESCRIPTION: read as remotes reads it, its Remotes checked before anything runs,
# its declared dependencies checked after the install.
source("fixtures.R", local = TRUE)

# Missing, a folder, not a regular file, empty, or not one record: refused with the reason.
dir <- new_folder()
expect_equal(error_of(corvel_check_project(dir)), paste("no DESCRIPTION file in", dir))
dir.create(file.path(dir, "DESCRIPTION"))
expect_equal(error_of(corvel_check_project(dir)), paste("no DESCRIPTION file in", dir))
expect_true(endsWith(error_of(corvel_check_project(project(character()))), "empty or not a regular file"))
expect_true(endsWith(error_of(corvel_check_project(project("Package: a", "", "Package: b"))), "expected one record"))
if (.Platform$OS.type == "unix" && nzchar(Sys.which("mkfifo"))) {
  # Read, a FIFO would wait for a writer for ever.
  dir <- new_folder()
  system2("mkfifo", file.path(dir, "DESCRIPTION"))
  expect_true(endsWith(error_of(corvel_check_project(dir)), "empty or not a regular file"))
}

# Field names count in any case, as remotes lower-cases them.
fields <- corvel_read_description(project("Package: p", "REMOTES: o/r", "imports: alpha"))
expect_equal(fields[["remotes"]], "o/r")
expect_equal(fields[["imports"]], "alpha")

# Remotes entries reach git through a shell: what a shell or git would read is refused, under
# every spelling of the field.
refused <- c("git::https://x/$(touch${IFS}/tmp/PWNED)", "o/r;id", "git::file:///srv/repo.git@--output",
             "-o/r", "o/-r", "o/r/-sub", "git::https://host/-x/r.git", "o/r@-ref", "o/r@ref`id`", "o/r ref")
for (field in c("Remotes", "REMOTES", "remotes", "ReMoTeS")) {
  for (entry in refused) {
    message <- error_of(corvel_check_project(project("Package: p", paste0(field, ": ok/repo, ", entry))))
    expect_equal(message, paste("refusing Remotes entries with characters that a shell would read:", entry),
                 info = paste(field, entry))
  }
}
safe <- "o/r, github::o/r@v1.0, gitlab::g/p/sub, git::https://host.example/a/b.git@main, url::https://x.example/p_1.0.tar.gz"
expect_true(corvel_check_project(project("Package: p", paste("Remotes:", safe))))

# Declared dependencies: installed where R looks, at the version asked for; R and base
# packages always count. Entries may span lines and use any case of field name.
lib <- new_folder()
fake_install(lib, "alpha", "1.0")
fake_install(lib, "beta", "0.9.0")
dir <- project("Package: p", "Depends: R (>= 3.0), utils", "imports: alpha (>= 1.0),",
               "    beta", "LinkingTo: alpha (== 1.0)")
expect_true(corvel_check_dependencies(dir, c("depends", "imports", "linkingto"), lib))
dir <- project("Package: p", "Imports: alpha (>=", "  1.1), beta (< 1.0), gamma, delta (>= 0.1)",
               "Suggests: alpha (> 0.5)")
expect_equal(error_of(corvel_check_dependencies(dir, c("depends", "imports", "linkingto", "suggests"), lib)),
             "these dependencies were not installed: alpha (>= 1.1), gamma, delta (>= 0.1)")
expect_equal(corvel_squash(" a \n\t b  c "), "a b c")

# Config/Needs entries: package names and GitHub repositories, nothing a shell would read.
expect_true(all(vapply(c("dplyr", "data.table", "R6"), corvel_is_package_name, NA)))
expect_false(any(vapply(c("x", "1a", "a.", "a_b", "a-b", "ü1"), corvel_is_package_name, NA)))
expect_true(corvel_is_github_ref("tidyverse/tidytemplate"))
expect_false(any(vapply(c("a/b/c", "a/", "-a/b", "a/b@main", "github::a/b", "a/$(id)"), corvel_is_github_ref, NA)))
dir <- project("Package: p", "Config/Needs/website: tidyverse/tidytemplate, pkgdown",
               "config/needs/check: rcmdcheck", "Config/Needs/bad: ok, a/b;id, x y")
expect_equal(corvel_needs(corvel_read_description(dir), c("website", "Check")),
             c("tidyverse/tidytemplate", "pkgdown", "rcmdcheck"))
expect_true(corvel_check_project(dir, c("website", "check")))
expect_equal(error_of(corvel_check_project(dir, "bad")),
             "refusing Config/Needs entries that are neither a package name nor owner/repo: a/b;id, x y")
