# Runs the R-level tests of corvel's R helpers with tinytest.
#   Rscript run.R HELPERS_DIR
# Each test file finds the helpers through the environment variable CORVEL_R_DIR.
args <- commandArgs(trailingOnly = TRUE)
Sys.setenv(CORVEL_R_DIR = normalizePath(args[1]))
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
results <- tinytest::run_test_dir(here, verbose = 1)
print(results)
failed <- !as.logical(results)
if (any(failed)) {
  print(results[failed])
  quit(status = 1)
}
