# corvel's R: where packages come from.

# The repositories that R's start-up files set (the repos option), with `fallback` in place of
# R's "@CRAN@" placeholder, which asks for a mirror that a script can't choose, or of an empty
# setting; a NULL fallback (a run without CRAN) leaves the placeholder out.
configured_repos <- function(fallback) {
  r <- getOption("repos")
  r <- r[!is.na(r) & nzchar(r)]
  if (length(r) == 0) r <- c(CRAN = "@CRAN@")
  if (is.null(fallback)) return(r[r != "@CRAN@"])
  r[r == "@CRAN@"] <- fallback
  r
}

# Makes every download of the run say which R it comes from, as a binary package service needs
# to pick binaries, whatever a profile set before; the service's setup page gives both settings
# in this form. R's libcurl method sends "libcurl/<version>" in place of an HTTPUserAgent that
# begins with "R (" (R's own default), so the "R/<version>" in front is what makes the "R (...)"
# part reach the server; the curl and wget methods get the header in download.file.extra,
# which keeps whatever a profile put there, such as proxy flags.
binary_user_agent <- function() {
  r <- paste(getRversion(), R.version$platform, R.version$arch, R.version$os)
  header <- sprintf('--header "User-Agent: R (%s)"', r)
  options(HTTPUserAgent = sprintf("R/%s R (%s)", getRversion(), r),
          download.file.extra = paste(c(getOption("download.file.extra"), header), collapse = " "))
}
