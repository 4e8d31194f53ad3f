# Where packages go and come from: the library a run creates, and the repositories it reads;
# and corvel's R itself, which a run evaluates whole into one environment.
source("fixtures.R", local = TRUE)

# A run starts from the request: without a named library it installs into R's first one; it
# reads the custom repositories before CRAN's; every install takes its jobs and, in a quiet run,
# keeps R's build output in the run's log folder.
run <- corvel$start(list(packages = "alpha", urls = c("file:///mine", "file:///theirs"),
                         cran = c(CRAN = "file:///cran")))
expect_equal(run$lib, .libPaths()[1])
expect_false(run$skip)
expect_equal(unname(run$repos), c("file:///mine", "file:///theirs", "file:///cran"))
run <- run_of(new_folder(), jobs = 3L)
expect_equal(corvel$install_options(run), list(Ncpus = 3L))
expect_length(corvel$install_options(run_of(new_folder())), 0)
run$logs <- new_folder()
expect_equal(corvel$install_options(run), list(Ncpus = 3L, quiet = TRUE, keep_outputs = run$logs))

# A named library is created with its parents; one that can't be is refused, named.
base <- new_folder()
lib <- file.path(base, "a", "b")
run <- run_of(lib, "alpha")
expect_message(corvel$create_library(run), paste("Creating library:", lib), fixed = TRUE)
expect_true(dir.exists(lib))
expect_silent(corvel$create_library(run))
if (.Platform$OS.type == "unix" && Sys.info()[["effective_user"]] != "root") {
  locked <- file.path(base, "locked")
  dir.create(locked, mode = "0555")
  expect_equal(error_of(corvel$create_library(run_of(locked, "alpha"))),
               paste0("cannot write to library ", locked, "\nhint: name a library you can write to with --library, ",
                      "or leave --library out to use your personal library"))
  # A run that may leave everything as it is does not need to write.
  expect_silent(corvel$create_library(run_of(locked, "alpha", skip = TRUE)))
}
file.create(file.path(base, "file"))
run <- run_of(file.path(base, "file", "lib"), "alpha")
expect_equal(error_of(suppressMessages(suppressWarnings(corvel$create_library(run)))),
             paste("cannot create library", file.path(base, "file", "lib")))

# The configured repositories, with R's "ask for a mirror" placeholder and empty entries
# settled.
old <- options(repos = c(CRAN = "@CRAN@", mine = "https://mine.example/", none = ""))
expect_equal(corvel$configured_repos("https://cran.example/"),
             c(CRAN = "https://cran.example/", mine = "https://mine.example/"))
options(repos = NULL)
expect_equal(corvel$configured_repos("https://cran.example/"), c(CRAN = "https://cran.example/"))
options(old)

# The user agent names R's version in the form that R's libcurl method sends on, and the
# header is added to what a profile put into download.file.extra.
old <- options(HTTPUserAgent = "R (x)", download.file.extra = "--proxy p")
corvel$binary_user_agent()
expect_true(startsWith(getOption("HTTPUserAgent"), paste0("R/", getRversion(), " R (")))
expect_true(startsWith(getOption("download.file.extra"), "--proxy p --header \"User-Agent: R ("))
options(old)

# A run evaluates every file into one environment: each file parses, defines functions and
# nothing else (any other statement would run at the start of every run), and no name is
# defined twice, which would leave the file read last silently in charge.
defined <- character()
for (file in Sys.glob(file.path(Sys.getenv("CORVEL_R_DIR"), "*.R"))) {
  code <- tryCatch(parse(file, keep.source = FALSE), error = function(e) NULL)
  expect_false(is.null(code), info = file)
  functions <- vapply(code, function(e) is.call(e) && identical(e[[1]], as.name("<-")) && is.name(e[[2]]) &&
                        is.call(e[[3]]) && identical(e[[3]][[1]], as.name("function")), NA)
  expect_true(all(functions), info = file)
  defined <- c(defined, vapply(code[functions], function(e) as.character(e[[2]]), ""))
}
expect_equal(defined[duplicated(defined)], character())

# remotes for corvel's own use goes into a library of corvel's, one for each version of R, under
# the user's data folder; corvel says so when it makes it, and only then.
old <- Sys.getenv("R_USER_DATA_DIR", NA)
Sys.setenv(R_USER_DATA_DIR = new_folder())
paths <- .libPaths()
folder <- corvel$remotes_library()
expect_false(dir.exists(folder))
expect_equal(.libPaths(), paths)
expect_message(made <- corvel$new_remotes_library(), paste("Installing the R package remotes for corvel's own use into", folder),
               fixed = TRUE)
expect_equal(made, folder)
expect_true(dir.exists(folder))
expect_equal(tail(.libPaths(), 1), normalizePath(folder))
expect_silent(corvel$new_remotes_library())
.libPaths(paths)
if (is.na(old)) Sys.unsetenv("R_USER_DATA_DIR") else Sys.setenv(R_USER_DATA_DIR = old)
