# Packages asked for at a version, and local packages: what counts as installed.
source("fixtures.R", local = TRUE)

expect_equal(corvel_canonical_version(c("1.0-2", "1.0.0", "x")), c("1.0.2", "1.0.0", NA))

lib <- new_folder()
fake_install(lib, "alpha", "1.0-0")
fake_install(lib, "beta", "0.9.0")
fake_install(lib, "gamma", "2.0", complete = FALSE)
expect_equal(corvel_installed_version("alpha", lib), "1.0.0")
expect_true(is.na(corvel_installed_version("gamma", lib)))
expect_equal(corvel_pins_not_installed(c(alpha = "1.0.0", beta = "1.0.0", gamma = "2.0", delta = "1.0"), lib),
             c("beta@1.0.0 (0.9.0 is installed)", "gamma@2.0", "delta@1.0"))
expect_equal(error_of(corvel_check_installed(lib, "alpha", failed = corvel_pins_not_installed(c(beta = "1.0.0"), lib))),
             "these packages were not installed: beta@1.0.0 (0.9.0 is installed)")

# A local package is told by the name and version in its DESCRIPTION, in a folder, a source
# tarball or a zip.
sources <- new_folder()
folder <- file.path(sources, "beta")
dir.create(folder)
writeLines(c("Package: beta", "Version: 0.9.0", "Title: B", "Description: B.", "License: MIT"),
           file.path(folder, "DESCRIPTION"))
tarball <- file.path(sources, "beta_0.9.0.tar.gz")
zip <- file.path(sources, "beta_0.9.0.zip")
local({
  old <- setwd(sources)
  on.exit(setwd(old))
  tar(basename(tarball), "beta", compression = "gzip")
  if (nzchar(Sys.which("zip"))) zip(basename(zip), "beta", flags = "-rq")
})
paths <- c(folder, tarball, if (file.exists(zip)) zip)
for (path in paths) {
  expect_equal(unname(corvel_local_description(path)), c("beta", "0.9.0"), info = path)
}
expect_equal(corvel_local_not_installed(paths, lib), character())
expect_equal(corvel_local_not_installed(paths, new_folder()), paths)
