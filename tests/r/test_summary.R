# The end of a run: what each package asked for by name came to, what an update changed, every
# kind of request in one run, the summary, the report's JSON and the error that ends a failed run.
source("fixtures.R", local = TRUE)

# The summary lines, the count line and the error that `run` finishes with, and its status.
finished <- function(run) {
  shown <- outcome_of(corvel$finish(run))
  start <- match("Summary:", shown$messages)
  lines <- if (is.na(start)) character() else shown$messages[-seq_len(start)]
  list(lines = sub("^  ", "", head(lines, -1)), counts = sub(" in [0-9.]+ s$", "", tail(lines, 1)),
       messages = shown$messages, error = shown$error, status = run$status)
}

# Packages by name, told from the library, the index and the copies noted before the install:
# installed, updated, reinstalled at the same version, kept (with a version offered or none),
# not found with the closest names, failed for a dependency, failed to build, and installed
# without a dependency.
lib <- new_folder()
fake_install(lib, "old", version = "1.0")
fake_install(lib, "same", version = "2.0")
fake_install(lib, "kept", version = "0.3.1")
fake_install(lib, "there", version = "5.0")
repo <- repository(list(record("new", "1.0"), record("old", "1.1"), record("same", "2.0"), record("kept", "0.3.2"),
                        record("alpha", "1.0"), record("user", "1.0", Imports = "broken"), record("broken", "1.0"),
                        record("lacking", "1.0")))
packages <- c("new", "old", "same", "kept", "there", "alpah", "user", "broken", "lacking")
run <- run_of(lib, packages, repo = repo)
corvel$mark_previous(run, marking = FALSE)
fake_install(lib, "new", version = "1.0")
reinstall(lib, "old", "1.1")
reinstall(lib, "same", "2.0")
fake_install(lib, "lacking", fields = c(Imports = "gone (>= 1.0)"))
results <- corvel$name_results(run)
expect_equal(described(results, c("kind", "name", "status", "reason", "names", "before", "after", "offered")),
             c("package | new | installed | NA |  | NA | 1.0 | NA", "package | old | updated | NA |  | 1.0 | 1.1 | NA",
               "package | same | installed | NA |  | 2.0 | 2.0 | NA",
               "package | kept | kept | build_failed |  | 0.3.1 | 0.3.1 | 0.3.2",
               "package | there | kept | not_found |  | 5.0 | 5.0 | NA",
               "package | alpah | failed | not_found | alpha | NA | NA | NA",
               "package | user | failed | dependency_failed | broken | NA | NA | 1.0",
               "package | broken | failed | build_failed |  | NA | NA | 1.0",
               "package | lacking | failed | missing_dependencies | gone (>= 1.0) | NA | 1.0 | NA"))
expect_equal(results[[1]]$repository, paste0(repo, "/src/contrib"))
searched <- paste0("(searched ", repo, ")")
expect_equal(vapply(results, corvel$summary_line, "", run = run),
             c(paste("new 1.0 installed in", lib), "old updated 1.0 -> 1.1", paste("same 2.0 installed in", lib),
               "kept 0.3.1 kept, 0.3.2 failed: failed to build or install (see R's output above)",
               paste("there 5.0 kept, failed: not found in any repository", searched),
               paste0("alpah failed: not found in any repository ", searched, "; closest names: alpha"),
               "user failed: its dependency broken failed",
               "broken failed: failed to build or install (see R's output above)",
               "lacking 1.0 failed: installed without its dependencies gone (>= 1.0)"))

# With --skip-installed a present package is already there; a name far from every other gets no
# suggestion.
run <- run_of(lib, c("there", "zzzzzzzz"), repo = repository(list(record("there", "5.0"))), skip = TRUE)
expect_equal(vapply(corvel$name_results(run), corvel$summary_line, "", run = run),
             c("there 5.0 already installed",
               paste0("zzzzzzzz failed: not found in any repository (searched ", run$repos, ")")))

# The reasons that only some kinds give, as a line; a quiet run points at the build log it
# showed, and at R's messages where there was none to show.
run <- run_of(lib, repo = "file:///r1")
quiet <- run_of(lib, repo = "file:///r1")
quiet$logs <- new_folder()
quiet$logs_shown <- "b"
lines <- list(
  list(corvel$result("pin", "p", "p@9", "failed", reason = "version_not_found", names = "9"), run,
       "p failed: version 9 not found in any repository (searched file:///r1) (from p@9)"),
  list(corvel$result("local", NA, "/x", "failed", reason = "not_a_package", names = "no DESCRIPTION"), run,
       "/x failed: not a package: no DESCRIPTION"),
  list(corvel$result("git", NA, "file:///g", "failed", reason = "clone_failed"), quiet,
       "file:///g failed: cannot clone the repository (see R's messages above)"),
  list(corvel$result("package", "b", "b", "failed", "1.0", "1.0", reason = "build_failed"), quiet,
       "b 1.0 failed: failed to build or install (see its build log above)"),
  list(corvel$result("update", "u", "u", "failed", "1.0", "1.0", reason = "not_updated"), run,
       "u 1.0 failed: still older than the version its repositories offer"),
  list(corvel$result("needs", "n", "o/n", "installed", after = "0.1"), run,
       paste("n 0.1 installed in", lib, "(from o/n)"))
)
for (case in lines) expect_equal(corvel$summary_line(case[[1]], case[[2]]), case[[3]], info = case[[3]])

# An update: each package whose version changed, and each still older than the repositories
# offer, once, unless another result tells it already.
lib <- new_folder()
for (p in c("up", "even", "behind", "asked")) fake_install(lib, p, "1.0")
repo <- repository(list(record("up", "2.0"), record("even", "1.0"), record("behind", "3.0"), record("asked", "2.0")))
run <- run_of(lib, "asked", repo = repo, update = TRUE)
expect_equal(run$library_before, c(asked = "1.0", behind = "1.0", even = "1.0", up = "1.0"))
reinstall(lib, "up", "2.0")
reinstall(lib, "asked", "2.0")
end <- finished(run)
expect_equal(end$lines, c("asked updated 1.0 -> 2.0", "up updated 1.0 -> 2.0",
                          "behind 1.0 failed: still older than the version its repositories offer"))
expect_equal(end$counts, "2 updated, 1 failed")
expect_equal(end$error, "these packages were not updated: behind")
expect_equal(described(corvel$all_results(run), c("kind", "name", "status")),
             c("package | asked | updated", "update | up | updated", "update | behind | failed"))
# An update with nothing to do has no summary and ends well.
run <- run_of(lib, repo = repository(), update = TRUE)
end <- finished(run)
expect_equal(end$messages, character())
expect_true(is.na(end$error))
expect_equal(end$status, 0L)

# Every kind in one run: each request gets one line, in the order names, pins, local packages,
# git sources, the project's dependencies and Config/Needs entries, then what the update did
# besides; the count line counts them all, and the error names what failed, dependencies and
# outdated packages apart.
lib <- new_folder()
for (p in c("here", "pinned", "moving", "stale")) fake_install(lib, p, "1.0")
sources <- new_folder()
local <- c(source_package(sources, "loc", "1.0"), new_folder())
dir <- project("Package: p", "Imports: dep, missingdep", "Config/Needs/check: need")
repo <- repository(list(record("fine", "1.0"), record("pinned", "2.0"), record("dep", "1.0"), record("moving", "2.0"),
                        record("stale", "2.0")))
missing <- paste0("file://", new_folder(), "/none.git")
run <- run_of(lib, c("fine", "here", "nowhere"), repo = repo, pins = c(pinned = "2.0"), local = local,
              git = list(list(url = missing)), deps = dir, needs = "check", update = TRUE, skip = TRUE,
              report = file.path(new_folder(), "report.json"))
corvel$check_project(run)
for (p in c("fine", "loc", "dep")) fake_install(lib, p, "1.0")
reinstall(lib, "moving", "2.0")
end <- finished(run)
searched <- paste0("(searched ", repo, ")")
expect_equal(end$lines,
             c(paste("fine 1.0 installed in", lib), "here 1.0 already installed",
               paste("nowhere failed: not found in any repository", searched),
               "pinned 1.0 failed: failed to build or install (see R's output above) (from pinned@2.0)",
               paste0("loc 1.0 installed in ", lib, " (from ", local[1], ")"),
               paste0(local[2], " failed: not a package: ", run$local[[2]]$problem),
               paste(missing, "failed: cannot clone the repository (see R's output above)"),
               paste("dep 1.0 installed in", lib), paste("missingdep failed: not found in any repository", searched),
               paste("need failed: not found in any repository", searched), "moving updated 1.0 -> 2.0",
               "stale 1.0 failed: still older than the version its repositories offer"))
expect_equal(end$counts, "3 installed, 1 updated, 1 already installed, 7 failed")
# Each failure named as it was asked for: a version with the one installed instead, a path, a
# git source.
expect_equal(end$error, paste0("these packages were not installed: nowhere, pinned@2.0 (1.0 is installed), ", local[2],
                               ", ", missing,
                               "\nthese dependencies were not installed: missingdep, need",
                               "\nthese packages were not updated: stale"))
expect_equal(end$status, 1L)
report <- readLines(run$request$report)
expect_equal(sub('^      "kind": "(.*)",$', "\\1", grep('"kind"', report, value = TRUE)),
             c("package", "package", "package", "pin", "local", "local", "git", "dependency", "dependency", "needs",
               "update", "update"))
expect_true('  "exit_status": 1,' %in% report)

# A quiet run shows the end of the build log of each package that failed, once, and of a
# dependency that failed to build, which is why the package that needs it was never built; a
# log of a package that did install is not shown.
lib <- new_folder()
repo <- repository(list(record("broken", "1.0"), record("user", "1.0", Imports = "depbroken"),
                        record("depbroken", "1.0"), record("fine", "1.0")))
run <- run_of(lib, c("broken", "broken", "user", "fine"), repo = repo)
run$logs <- new_folder()
for (p in c("broken", "depbroken", "fine")) writeLines(paste(p, 1:25), file.path(run$logs, paste0(p, ".out")))
fake_install(lib, "fine")
end <- finished(run)
expect_equal(grep("^The end of the build log of ", end$messages, value = TRUE),
             c("The end of the build log of broken:", "The end of the build log of depbroken:"))
expect_true(paste0("  broken ", 6:25, collapse = "\n") %in% end$messages)
expect_equal(end$lines, c(rep("broken failed: failed to build or install (see its build log above)", 2),
                          "user failed: its dependency depbroken failed", paste("fine 1.0 installed in", lib)))
expect_equal(end$error, "these packages were not installed: broken, user")

# JSON strings: quotes, backslashes and control characters escaped, other text as UTF-8, and
# bytes that are not UTF-8 read as Latin-1.
hostile <- paste0("a\"b\\c\td\ne", intToUtf8(1), "f", intToUtf8(c(252, 8364, 128512)))
expect_equal(corvel$json_string(hostile),
             paste0("\"a\\\"b\\\\c\\u0009d\\u000ae\\u0001f", intToUtf8(c(252, 8364, 128512)), "\""))
expect_equal(corvel$json_string(rawToChar(as.raw(c(0x61, 0xe9)))), paste0("\"a", intToUtf8(233), "\""))
expect_equal(corvel$json_string(NA), "null")

# The report, whole: one object, every field in its place, strings escaped. Written also on a
# failure; a report that can't be written is named in the error, before the run's problems.
lib <- file.path(new_folder(), hostile)
dir.create(lib)
fake_install(lib, "there", version = "5.0")
path <- file.path(new_folder(), "report.json")
repo <- repository(list(record("theer", "1.0")))
run <- run_of(lib, c("there", hostile), repo = repo, report = path, version = "1.2.3")
end <- finished(run)
expect_equal(end$error, paste("these packages were not installed:", hostile))
expected <- c(
  "{",
  '  "corvel_version": "1.2.3",',
  paste0('  "r_version": "', getRversion(), '",'),
  paste0('  "library": ', corvel$json_string(lib), ","),
  paste0('  "repositories": ["', repo, '"],'),
  '  "exit_status": 1,',
  '  "seconds": S,',
  '  "packages": [',
  "    {",
  '      "name": "there",', '      "requested_as": "there",', '      "kind": "package",',
  '      "status": "installed",', '      "reason": null,', '      "version_before": "5.0",',
  '      "version_after": "5.0",', '      "repository": null,', '      "packages": []',
  "    }, ",
  "    {",
  paste0('      "name": ', corvel$json_string(hostile), ","),
  paste0('      "requested_as": ', corvel$json_string(hostile), ","), '      "kind": "package",',
  '      "status": "failed",', '      "reason": "not_found",', '      "version_before": null,',
  '      "version_after": null,', '      "repository": null,', '      "packages": []',
  "    }]",
  "}")
written <- readLines(path, encoding = "UTF-8")
expect_equal(sub('^  "seconds": [0-9]+[.][0-9],$', '  "seconds": S,', written), expected)
run <- run_of(lib, "there", repo = repo, report = file.path(lib, "no", "such", "folder", "r.json"))
end <- finished(run)
expect_true(startsWith(end$error, paste0("cannot write the report ", run$request$report, ": ")))
expect_equal(end$status, 0L)
run <- run_of(lib, "absent", repo = repo, report = file.path(lib, "no", "such", "folder", "r.json"))
expect_true(endsWith(finished(run)$error, "\nthese packages were not installed: absent"))
# Where corvel delivers the report itself, R writes it into corvel's draft and its error names
# the file the user named.
run <- run_of(lib, "there", repo = repo, report = file.path(lib, "no", "such", "folder", "r.json"),
              report_name = "my report.json")
expect_true(startsWith(finished(run)$error, "cannot write the report my report.json: "))

# A FIFO (or /dev/stdout on a pipe) is written as it stands, with no warning taken for a failure.
if (.Platform$OS.type == "unix" && nzchar(Sys.which("mkfifo"))) {
  fifo <- file.path(new_folder(), "report.fifo")
  copy <- paste0(fifo, ".read")
  system2("mkfifo", fifo)
  # The reader holds none of our streams, should it be left waiting.
  system(paste("cat", shQuote(fifo), ">", shQuote(copy), "2>/dev/null </dev/null"), wait = FALSE)
  run <- run_of(lib, "there", repo = repo, report = fifo)
  end <- finished(run)
  expect_true(is.na(end$error))
  ended <- function() file.exists(copy) && "}" %in% readLines(copy, warn = FALSE)
  for (i in 1:200) if (!ended()) Sys.sleep(0.05)
  expect_true('  "exit_status": 0,' %in% readLines(copy, warn = FALSE))
  # A reader still waiting for a writer is let go (opening read and write never waits).
  system(paste(":", "<>", shQuote(fifo)))
}
