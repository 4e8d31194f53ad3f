# The load check of binaries: which packages a run checks, the order they load in, the shared
# library that a loader's message names, and loading in an R of its own, real packages that
# load, fail, crash R or hang.
source("fixtures.R", local = TRUE)

# The missing library in the loader's message of each system; none where the message names
# none (Windows never does) or the library is there but lacks a symbol.
# R's message for a shared object that does not load, with the loader's `detail`.
unable <- function(detail, object = "/l/foo/libs/foo.so") {
  paste0("unable to load shared object '", object, "':\n  ", detail)
}
mac <- "/Library/foo/libs/foo.so"
messages <- list(
  list(unable("libcorveltest.so: cannot open shared object file: No such file or directory"), "libcorveltest.so"),
  list(unable("/opt/x/libgdal.so.30: cannot open shared object file: No such file or directory"), "libgdal.so.30"),
  list(unable("Error loading shared library libproj.so.25: No such file or directory (needed by /l/foo/libs/foo.so)"),
       "libproj.so.25"),
  list(unable(paste0("dlopen(", mac, ", 0x0006): Library not loaded: /opt/homebrew/opt/gdal/lib/libgdal.34.dylib\n",
                     "  Referenced from: <ABC> ", mac, "\n",
                     "  Reason: tried: '/opt/homebrew/opt/gdal/lib/libgdal.34.dylib' (no such file)"), mac),
       "libgdal.34.dylib"),
  list(unable(paste0("dlopen(", mac, ", 6): Library not loaded: @rpath/libgfortran.5.dylib\n",
                     "  Referenced from: ", mac, "\n  Reason: image not found"), mac),
       "libgfortran.5.dylib"),
  list(unable("LoadLibrary failure:  The specified module could not be found.\n", "C:/R/library/foo/libs/x64/foo.dll"),
       NA_character_),
  list(unable("/l/foo/libs/foo.so: undefined symbol: gdal_open"), NA_character_),
  list("there is no package called 'gone'", NA_character_)
)
for (m in messages) expect_identical(corvel$missing_library(m[[1]]), m[[2]], info = m[[1]])
expect_true(grepl("libcorveltest.so", corvel$library_hint("libcorveltest.so", c("a", "b")), fixed = TRUE))
expect_true(endsWith(corvel$library_hint("libxml2.so.2", "a", "libxml2"), "install the system package libxml2"))

# Each package loads after those of the check that it depends on; others keep their order, a
# dependency outside the check does not hold a package back, and a cycle ends.
orders <- list(
  list(c("top", "mid", "base"), list(top = c("mid", "R6"), mid = "base", base = character()), c("base", "mid", "top")),
  list(c("a", "b", "c"), list(a = character(), b = "gone", c = character()), c("a", "b", "c")),
  list(c("d", "b", "c", "a"), list(d = c("b", "c"), b = "a", c = "a", a = character()), c("a", "b", "c", "d")),
  list(c("x", "y", "z"), list(x = "y", y = "x", z = character()), c("z", "x", "y"))
)
for (o in orders) expect_equal(corvel$load_order(o[[1]], o[[2]]), o[[3]], info = toString(o[[1]]))

# Which packages a run checks: every one it installed or changed when it installs binaries;
# otherwise only those that were built before the run began, which R did not build here. A
# copy left as it was is never checked, one unpacked anew with its old modification time is.
lib <- new_folder()
fake_install(lib, "same")
fake_install(lib, "redone")
fake_install(lib, "unpacked")
# The Built field as R writes it, at `when`.
built_at <- function(name, when) {
  file <- file.path(lib, name, "DESCRIPTION")
  fields <- read.dcf(file)
  fields[, "Built"] <- format(when, "R 4.2.0; ; %Y-%m-%d %H:%M:%S UTC; unix", tz = "UTC")
  write.dcf(fields, file)
}
for (binary in c(FALSE, TRUE)) {
  run <- run_of(lib)
  run$binary <- binary
  Sys.setFileTime(file.path(lib, "redone", "Meta", "package.rds"), Sys.time() + 60)
  # Unpacked anew from an archive that keeps the files' modification times.
  meta <- file.path(lib, "unpacked", "Meta", "package.rds")
  kept <- file.mtime(meta)
  Sys.sleep(0.01)
  writeBin(readBin(meta, "raw", 1e6), meta)
  Sys.setFileTime(meta, kept)
  fake_install(lib, "prebuilt")
  built_at("prebuilt", as.POSIXct("2020-01-02 03:04:05", tz = "UTC"))
  fake_install(lib, "builthere")
  built_at("builthere", Sys.time() + 5)
  fake_install(lib, "unstamped")
  fake_install(lib, "partial", complete = FALSE)
  expected <- if (binary) c("builthere", "prebuilt", "redone", "unpacked", "unstamped") else "prebuilt"
  expect_equal(sort(corvel$packages_to_check(run)), expected, info = paste("binary:", binary))
  unlink(file.path(lib, c("prebuilt", "builthere", "unstamped", "partial")), recursive = TRUE)
}

# Real packages, installed without R's load test as a binary is: one that loads, one whose
# load fails once its library is gone, one that imports it, one that imports that one, one that
# crashes R, one that spins in R code as it loads and one that waits where R's time limit does
# not reach (as a wait in C code would); one that imports a package from outside the check
# that can't be loaded.
source_dir <- new_folder()
lib <- new_folder()
fixture <- function(name, code = NULL, imports = character()) {
  folder <- source_package(source_dir, name, fields = if (length(imports)) c(Imports = toString(imports)), code = code)
  writeLines(if (length(imports)) paste0("import(", imports, ")") else character(), file.path(folder, "NAMESPACE"))
  folder
}
# Fails to load once the library holds a file "gone".
failing <- function(message) {
  sprintf(".onLoad <- function(libname, pkgname) if (file.exists(file.path(libname, 'gone'))) stop('%s')", message)
}
folders <- c(fixture("fine", "hello <- function() 1"),
             fixture("broken", failing("the library is gone")),
             fixture("user", "f <- function() 1", imports = "broken"),
             fixture("outer", "f <- function() 1", imports = "user"),
             fixture("crash", ".onLoad <- function(libname, pkgname) tools::pskill(Sys.getpid(), tools::SIGKILL)"),
             fixture("spin", ".onLoad <- function(libname, pkgname) while (TRUE) NULL"),
             fixture("slow", ".onLoad <- function(libname, pkgname) Sys.sleep(30)"),
             fixture("after", "f <- function() 1"),
             fixture("stale", failing("stale")),
             fixture("reaches", "f <- function() 1", imports = "stale"))
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(folders)),
                  stdout = FALSE, stderr = FALSE)
expect_equal(status, 0L)
# What their dependents needed to be installed goes away now.
file.create(file.path(lib, "gone"))
statuses <- function(results) {
  vapply(names(results), function(p) {
    r <- results[[p]]
    paste(p, r$status, if (!is.null(r$names)) toString(r$names) else "")
  }, "", USE.NAMES = FALSE)
}

# Given in any order, each loads after its dependencies; a failure of its own is told with the
# loader's message, a dependency's as such (the one at the root of the chain), and a crash or a
# hang is the failure of the package that was loading, after which the others are still
# checked. A dependency from outside the check that fails is told as the dependency's failure.
results <- corvel$load_packages(c("outer", "crash", "user", "spin", "after", "broken", "fine", "reaches"),
                                c(lib, .libPaths()), each = 2, all = 60)
expect_equal(sort(statuses(results)),
             sort(c("outer dependency broken", "user dependency broken", "broken cannot_load ", "crash cannot_load ",
                    "spin cannot_load ", "after loaded ", "fine loaded ", "reaches dependency stale")))
expect_true(grepl("the library is gone", results$broken$message, fixed = TRUE))
expect_true(grepl("R stopped while loading it", results$crash$message, fixed = TRUE))

# A load that the per-package limit can't stop is cut short by the limit on the whole check,
# and what is left after it is not checked, and said so.
shown <- outcome_of(corvel$load_packages(c("fine", "slow", "after"), c(lib, .libPaths()), each = 1, all = 3))
expect_equal(statuses(shown$value), c("fine loaded ", "slow cannot_load "))
expect_true(grepl("did not load within", shown$value$slow$message, fixed = TRUE))
expect_equal(shown$messages, "The load check ran out of time; not checked: after")
