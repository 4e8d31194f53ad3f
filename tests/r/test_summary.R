# The summary's statuses, read from the library and the index alone, and the report's JSON.
source("fixtures.R", local = TRUE)

# A run as corvel_start notes it, with an index of `available` (name = version) in place of
# the repositories'.
run_of <- function(lib, packages, skip = FALSE, available = character()) {
  run <- corvel_start(lib, packages, c(CRAN = "http://127.0.0.1:1/"), skip = skip)
  index <- cbind(Package = names(available), Version = unname(available),
                 Depends = NA, Imports = NA, LinkingTo = NA, Repository = "http://127.0.0.1:1/src/contrib")
  rownames(index) <- names(available)
  if (length(available)) index[names(available) == "user", "Imports"] <- "broken"
  run$index <- index
  run
}

lib <- new_folder()
fake_install(lib, "old", version = "1.0")
fake_install(lib, "same", version = "2.0")
fake_install(lib, "kept", version = "0.3.1")
fake_install(lib, "there", version = "5.0")
run <- run_of(lib, c("new", "old", "same", "kept", "there", "alpah", "user", "broken", "lacking"),
              available = c(new = "1.0", old = "1.1", same = "2.0", kept = "0.3.2", alpha = "1.0", user = "1.0",
                            broken = "1.0", lacking = "1.0"))
fake_install(lib, "new", version = "1.0")
reinstall(lib, "old")
write.dcf(cbind(Package = "old", Version = "1.1"), file.path(lib, "old", "DESCRIPTION"))
fake_install(lib, "same", version = "2.0")
fake_install(lib, "lacking", fields = c(Imports = "gone (>= 1.0)"))
results <- corvel_results(run, kept = "kept")
statuses <- vapply(results, function(r) paste(r$name, r$status, r$reason), "")
expect_equal(statuses, c("new installed NA", "old updated NA", "same installed NA", "kept kept build_failed",
                         "there installed NA", "alpah failed not_found", "user failed dependency_failed",
                         "broken failed build_failed", "lacking failed missing_dependencies"))
lines <- vapply(results, corvel_summary_line, "", run = run)
expect_equal(lines[1], paste("new 1.0 installed in", lib))
expect_equal(lines[2], "old updated 1.0 -> 1.1")
expect_equal(lines[4], "kept 0.3.1 kept, 0.3.2 failed: failed to build or install (see R's output above)")
expect_equal(lines[6], "alpah failed: not found in any repository (searched http://127.0.0.1:1/); closest names: alpha")
expect_equal(lines[7], "user failed: its dependency broken failed")
expect_equal(lines[9], "lacking 1.0 failed: installed without its dependencies gone (>= 1.0)")
expect_equal(results[[1]]$repository, "http://127.0.0.1:1/src/contrib")

# With --skip-installed a present package is already there; a name far from every other gets no
# suggestion.
run <- run_of(lib, c("there", "zzzzzzzz"), skip = TRUE, available = c(there = "5.0"))
lines <- vapply(corvel_results(run), corvel_summary_line, "", run = run)
expect_equal(lines, c("there 5.0 already installed",
                      "zzzzzzzz failed: not found in any repository (searched http://127.0.0.1:1/)"))

# Git sources: named by what install_git returned, failed when the check says so.
run <- run_of(lib, character())
results <- corvel_results(run, git = "https://h/o/b.git",
                          git_packages = c("https://h/o/a.git" = "there", "https://h/o/b.git" = NA))
expect_equal(vapply(results, corvel_summary_line, "", run = run),
             c(paste0("there 5.0 installed in ", lib, " (from https://h/o/a.git)"),
               "https://h/o/b.git failed: failed to build or install (see R's output above)"))

# The check prints the summary and the count line, and still ends with its error.
run <- run_of(lib, c("there", "nothere"), available = c(there = "5.0"))
shown <- character()
error <- withCallingHandlers(error_of(corvel_check_installed(lib, c("there", "nothere"), run = run)),
                             message = function(m) {
                               shown <<- c(shown, conditionMessage(m))
                               invokeRestart("muffleMessage")
                             })
expect_equal(error, "these packages were not installed: nothere")
expect_true(grepl("^1 installed, 1 failed in ", shown[length(shown)]))
expect_equal(run$status, 1L)

# JSON strings: quotes, backslashes and control characters escaped, other text as UTF-8, and
# bytes that are not UTF-8 read as Latin-1; what R's own JSON-free parse of the escapes gives
# back is the text.
backslash <- intToUtf8(92)
hostile <- paste0("a", intToUtf8(34), "b", backslash, "c", intToUtf8(9), "d", intToUtf8(10), "e", intToUtf8(1),
                  "f", intToUtf8(c(252, 8364, 128512)))
expect_equal(corvel_json_string(hostile),
             paste0(intToUtf8(34), "a", backslash, intToUtf8(34), "b", backslash, backslash, "c", backslash, "u0009d",
                    backslash, "u000ae", backslash, "u0001f", intToUtf8(c(252, 8364, 128512)), intToUtf8(34)))
latin1 <- rawToChar(as.raw(c(0x61, 0xe9)))
expect_equal(corvel_json_string(latin1), paste0(intToUtf8(34), "a", intToUtf8(233), intToUtf8(34)))
expect_equal(corvel_json_string(NA), "null")

# The report: one object, written also on a failure, with the problem when it can't be.
lib <- file.path(new_folder(), hostile)
dir.create(lib)
fake_install(lib, "there", version = "5.0")
path <- file.path(new_folder(), "report.json")
run <- corvel_start(lib, c("there", hostile), c(CRAN = "http://127.0.0.1:1/"),
                    report = corvel_report_writer(path, "1.2.3"))
run$index <- NULL
expect_equal(suppressMessages(error_of(corvel_check_installed(lib, c("there", hostile), run = run))),
             paste("these packages were not installed:", hostile))
expect_true(file.exists(path))
report <- readChar(path, file.size(path), useBytes = TRUE)
expect_true(grepl('"exit_status": 1', report, fixed = TRUE))
expect_true(grepl(corvel_json_string(lib), report, fixed = TRUE, useBytes = TRUE))
writer <- corvel_report_writer(file.path(lib, "no", "such", "folder", "r.json"), "1")
expect_true(startsWith(writer(run, list(), 0L), "cannot write the report "))
