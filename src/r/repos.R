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

# The Bioconductor repositories of `run`, as remotes names them for the release that
# R_BIOC_VERSION (a lockfile's release) or the running R picks, worked out once. remotes asks
# bioconductor.org which release matches the running R; when it can't be asked, the run goes on
# without Bioconductor, saying so once, and notes why.
bioc_repos <- function(run) {
  if (is.null(run$bioc)) {
    run$bioc <- tryCatch(remotes::bioc_install_repos(), error = function(e) {
      run$bioc_problem <- conditionMessage(e)
      message("cannot tell which Bioconductor release to use, so Bioconductor's repositories are left out: ",
              conditionMessage(e), "\nhint: name the release with R_BIOC_VERSION (such as R_BIOC_VERSION=3.18)")
      character()
    })
  }
  run$bioc
}

# The failure of a package that may be in Bioconductor's repositories, when `run` uses them and
# got no package from any of them (R only warns when it can't read a repository's index, and
# Bioconductor's are never empty): the reason "bioc_unreachable" and the repositories, none when
# the release could not be told. NULL when Bioconductor was reached or the run does not use it.
bioc_failure <- function(run) {
  if (!isTRUE(run$request$bioc)) return(NULL)
  repos <- unname(bioc_repos(run))
  if (!length(repos)) {
    if (is.null(run$bioc_problem)) return(NULL)
    return(list(reason = "bioc_unreachable", names = character()))
  }
  index <- repository_index(run)
  from <- if (is.null(index)) character() else unique(index[, "Repository"])
  if (any(vapply(repos, function(url) any(startsWith(from, paste0(url, "/"))), NA))) return(NULL)
  list(reason = "bioc_unreachable", names = repos)
}

# `urls` as corvel shows them: a user name and password in a URL (https://user:token@host/)
# become "***", so that the summary and the report never carry them.
shown_urls <- function(urls) {
  sub("^([A-Za-z][A-Za-z0-9+.-]*://)[^/?#]*@", "\\1***@", urls)
}
