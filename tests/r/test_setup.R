# Where packages go and come from: the library a run creates, and the repositories it reads.
source("fixtures.R", local = TRUE)

# A named library is created with its parents; one that can't be is refused, named.
base <- new_folder()
lib <- file.path(base, "a", "b")
expect_message(corvel_create_library(lib), paste("Creating library:", lib), fixed = TRUE)
expect_true(dir.exists(lib))
expect_silent(corvel_create_library(lib))
if (.Platform$OS.type == "unix" && Sys.info()[["effective_user"]] != "root") {
  locked <- file.path(base, "locked")
  dir.create(locked, mode = "0555")
  expect_equal(error_of(corvel_create_library(locked)),
               paste0("cannot write to library ", locked, "\nhint: name a library you can write to with --library, ",
                      "or leave --library out to use your personal library"))
  expect_silent(corvel_create_library(locked, writable = FALSE))
}
file.create(file.path(base, "file"))
expect_equal(error_of(suppressWarnings(corvel_create_library(file.path(base, "file", "lib")))),
             paste("cannot create library", file.path(base, "file", "lib")))

# The configured repositories, with R's "ask for a mirror" placeholder and empty entries
# settled.
old <- options(repos = c(CRAN = "@CRAN@", mine = "https://mine.example/", none = ""))
expect_equal(corvel_configured_repos("https://cran.example/"),
             c(CRAN = "https://cran.example/", mine = "https://mine.example/"))
options(repos = NULL)
expect_equal(corvel_configured_repos("https://cran.example/"), c(CRAN = "https://cran.example/"))
options(old)

# The user agent names R's version in the form that R's libcurl method sends on, and the
# header is added to what a profile put into download.file.extra.
old <- options(HTTPUserAgent = "R (x)", download.file.extra = "--proxy p")
corvel_binary_user_agent()
expect_true(startsWith(getOption("HTTPUserAgent"), paste0("R/", getRversion(), " R (")))
expect_true(startsWith(getOption("download.file.extra"), "--proxy p --header \"User-Agent: R ("))
options(old)

# Every file parses, and holds nothing but helpers named after the file's own prefix.
for (file in Sys.glob(file.path(Sys.getenv("CORVEL_R_DIR"), "*.R"))) {
  code <- parse(file, keep.source = FALSE)
  assigned <- vapply(code, function(e) is.call(e) && identical(e[[1]], as.name("<-")) &&
                       startsWith(as.character(e[[2]]), "corvel_") && is.call(e[[3]]) &&
                       identical(e[[3]][[1]], as.name("function")), NA)
  expect_true(all(assigned), info = file)
}
