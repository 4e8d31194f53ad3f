# The compiler pre-flight: a run that would build a package needing a compiler, and finds no
# toolchain, stops before anything is downloaded and says what to install.
source("fixtures.R", local = TRUE)

if (getOption("pkgType") == "source") {
  old <- Sys.getenv("MAKE", unset = NA)
  Sys.setenv(MAKE = "corvel-no-such-make -j2")
  expect_equal(corvel$missing_toolchain(), "make (corvel-no-such-make)")

  lib <- new_folder()
  fake_install(lib, "ready", "1.0")
  repo <- repository(list(record("pure", "1.0", NeedsCompilation = "no"),
                          record("compiled", "1.0", NeedsCompilation = "yes"),
                          record("light", "1.0", Imports = "heavy", NeedsCompilation = "no"),
                          record("heavy", "1.0", NeedsCompilation = "yes"),
                          record("usesready", "1.0", Imports = "ready", NeedsCompilation = "no"),
                          record("ready", "1.0", NeedsCompilation = "yes")))
  # Which packages the run would build, and what it stops with (NA: it goes on).
  cases <- list(
    list(c("pure", "absent"), FALSE, NA),
    list("compiled", FALSE, "compiled from source: it needs"),
    list(c("compiled", "light"), FALSE, "compiled, heavy from source: they need"),
    list("light", FALSE, "heavy from source: it needs"),
    list("usesready", FALSE, NA),
    list("ready", FALSE, "ready from source: it needs"),
    list("ready", TRUE, NA)
  )
  for (case in cases) {
    error <- error_of(corvel$preflight(run_of(lib, case[[1]], repo = repo, skip = case[[2]])))
    info <- paste(toString(case[[1]]), case[[2]])
    if (is.na(case[[3]])) {
      expect_true(is.na(error), info = info)
    } else {
      expected <- paste0("cannot build ", case[[3]], " compiling, and make (corvel-no-such-make) is not found.\n",
                         "To build packages, ")
      expect_true(startsWith(error, expected), info = info)
    }
  }
  # Without an index to read, the install itself says what is wrong.
  expect_null(corvel$preflight(run_of(lib, "compiled", repo = "file:///nonexistent")))
  if (is.na(old)) Sys.unsetenv("MAKE") else Sys.setenv(MAKE = old)
}
