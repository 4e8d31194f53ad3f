# The compiler pre-flight: without a toolchain, each requested package that would need one to
# build, itself or through a dependency that is not there yet, is held back with the packages
# that need compiling; the others are installed, and the summary and the end of the run say why.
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
                          record("ready", "1.0", NeedsCompilation = "yes"),
                          record("both", "1.0", Imports = "heavy", NeedsCompilation = "yes")))
  # The packages asked for, --skip-installed, what is held back (with what needs compiling), and
  # what install.packages gets.
  cases <- list(
    list(c("pure", "absent"), FALSE, list(), c("pure", "absent")),
    list(c("compiled", "pure"), FALSE, list(compiled = "compiled"), "pure"),
    list(c("compiled", "light", "pure"), FALSE, list(compiled = "compiled", light = "heavy"), "pure"),
    list("both", FALSE, list(both = c("both", "heavy")), character()),
    list("usesready", FALSE, list(), "usesready"),
    list("ready", FALSE, list(ready = "ready"), character()),
    list(c("ready", "pure"), TRUE, list(), "pure")
  )
  for (case in cases) {
    run <- run_of(lib, case[[1]], repo = repo, skip = case[[2]])
    shown <- outcome_of(corvel$preflight(run))
    info <- paste(toString(case[[1]]), case[[2]])
    expect_true(is.na(shown$error), info = info)
    held <- if (is.null(run$compiler_needed)) list() else run$compiler_needed
    expect_equal(held, case[[3]], info = info)
    expect_equal(corvel$to_install(run), case[[4]], info = info)
    # One line before anything is downloaded, when anything is held back.
    expect_equal(length(shown$messages), as.integer(length(case[[3]]) > 0), info = info)
  }
  run <- run_of(lib, c("compiled", "light", "pure"), repo = repo)
  expect_equal(outcome_of(corvel$preflight(run))$messages,
               paste("not installing compiled, light: compiled, heavy need compiling,",
                     "and make (corvel-no-such-make) is not found"))

  # The end of the run: each held-back package fails with its own reason, the others are
  # judged as ever, and the hint comes once, in the closing error.
  fake_install(lib, "pure", "1.0")
  ended <- outcome_of(corvel$finish(run))
  missing <- "(make (corvel-no-such-make) is not found)"
  expect_true(all(c(paste("  compiled failed: a compiler is needed to build compiled", missing),
                    paste("  light failed: a compiler is needed to build heavy", missing),
                    paste("  pure 1.0 installed in", lib)) %in% ended$messages))
  lines <- strsplit(ended$error, "\n", fixed = TRUE)[[1]]
  expect_equal(lines[1], "these packages were not installed: compiled, light")
  expect_equal(lines[2], paste0("hint: to build packages, ", corvel$toolchain_hint()))
  expect_equal(length(lines), 2)
  expect_equal(vapply(corvel$name_results(run), function(r) as.character(r$reason), ""),
               c("compiler_needed", "compiler_needed", NA))

  # Without an index to read, the install itself says what is wrong.
  run <- run_of(lib, "compiled", repo = "file:///nonexistent")
  expect_null(corvel$preflight(run))
  expect_equal(corvel$to_install(run), "compiled")
  if (is.na(old)) Sys.unsetenv("MAKE") else Sys.setenv(MAKE = old)
}

# With a toolchain nothing is held back.
run <- run_of(new_folder(), "compiled", repo = repository(list(record("compiled", "1.0", NeedsCompilation = "yes"))))
if (!length(corvel$missing_toolchain())) {
  corvel$preflight(run)
  expect_equal(corvel$to_install(run), "compiled")
}
