# corvel's R: the download cache, which keeps the package files that a run fetched, and the last
# index of each repository, for the runs after it.
#
# Files are kept by repository, file name and MD5 sum (the index's MD5sum field), and read only
# when their MD5 sum is still that one; a file whose index gives no MD5 sum is not kept. An
# index is read only when its repository can't be reached. Every write goes to a temporary file
# in the cache's own folder and is renamed into place, so that runs at the same time see either
# a whole file or none.

# The cache folder: `%LOCALAPPDATA%\corvel` on Windows, else `$XDG_CACHE_HOME/corvel` or
# `~/.cache/corvel`. R's own R_user_dir("corvel", "cache") puts an "R" folder in between
# (`~/.cache/R/corvel`), and a folder of macOS's own on macOS; corvel keeps one place that a CI
# job can name the same way on every POSIX system.
cache_folder <- function(windows = .Platform$OS.type == "windows") {
  if (windows) {
    local <- Sys.getenv("LOCALAPPDATA")
    if (!nzchar(local)) local <- file.path(Sys.getenv("USERPROFILE"), "AppData", "Local")
    return(file.path(local, "corvel"))
  }
  # The XDG rule: a relative XDG_CACHE_HOME is ignored.
  xdg <- Sys.getenv("XDG_CACHE_HOME")
  base <- if (nzchar(xdg) && startsWith(xdg, "/")) xdg else file.path(path.expand("~"), ".cache")
  file.path(base, "corvel")
}

# The MD5 sum of the text `text`: R before 4.5 sums only files.
text_md5 <- function(text) {
  file <- tempfile()
  on.exit(unlink(file))
  writeBin(charToRaw(enc2utf8(text)), file)
  unname(tools::md5sum(file))
}

# The folder name that stands for the repository `url` (its contrib URL, as the index's
# Repository field gives it): its letters and digits, readable, and part of its MD5 sum, since
# two URLs can share the letters.
repository_key <- function(url) {
  readable <- substr(gsub("[^A-Za-z0-9.-]+", "_", sub("^[a-z]+://", "", url)), 1, 80)
  paste0(readable, "-", substr(text_md5(url), 1, 12))
}

# Where `cache` keeps the file `file` of repository `url` whose MD5 sum is `md5`.
cached_path <- function(cache, url, file, md5) {
  file.path(cache, "packages", repository_key(url), paste0(md5, "-", file))
}

# Where `cache` keeps the last index of repository `url`.
cached_index_path <- function(cache, url) {
  file.path(cache, "index", paste0(repository_key(url), ".rds"))
}

# Whether `path` holds a file whose MD5 sum is `md5`.
has_md5 <- function(path, md5) {
  sums <- unname(tools::md5sum(path))
  !is.na(md5) & !is.na(sums) & sums == tolower(md5)
}

# A temporary file name in the folder of `path`, made first, where a run writes what it then
# renames to `path`. NA when the folder can't be made or written to.
temporary_beside <- function(path) {
  folder <- dirname(path)
  if (!dir.exists(folder) && !dir.create(folder, recursive = TRUE, showWarnings = FALSE) && !dir.exists(folder)) {
    return(NA_character_)
  }
  if (file.access(folder, 2) != 0) return(NA_character_)
  file.path(folder, paste0(".part-", Sys.getpid(), "-", basename(tempfile(""))))
}

# Puts `temporary`, a file written beside `path`, in its place: another run may have put the same
# file there in the meantime, which the rename replaces. Gives whether `path` is there now.
settle <- function(temporary, path) {
  if (!file.rename(temporary, path)) {
    unlink(temporary)
    return(file.exists(path))
  }
  TRUE
}

# Removes the temporary files in `folder` that a run ended on a signal left there more than
# `age` seconds ago; a run that is still writing one renews it all the time.
sweep_temporary <- function(folder, age = 86400) {
  parts <- list.files(folder, pattern = "^[.]part-", all.files = TRUE, full.names = TRUE)
  old <- parts[as.numeric(difftime(Sys.time(), file.mtime(parts), units = "secs")) > age]
  unlink(old)
  invisible(old)
}

# Keeps `index`, the index of repository `url` as available.packages read it, in `cache`.
keep_index <- function(cache, url, index) {
  path <- cached_index_path(cache, url)
  temporary <- temporary_beside(path)
  if (is.na(temporary)) return(invisible(FALSE))
  ok <- tryCatch({
    saveRDS(index, temporary)
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  invisible(if (ok) settle(temporary, path) else { unlink(temporary); FALSE })
}

# The index of repository `url` kept in `cache`, with the time it was kept; NULL when there is
# none or it can't be read.
kept_index <- function(cache, url) {
  path <- cached_index_path(cache, url)
  if (!file.exists(path)) return(NULL)
  index <- tryCatch(readRDS(path), error = function(e) NULL, warning = function(w) NULL)
  if (!is.matrix(index) || !all(c("Package", "Version", "Repository") %in% colnames(index))) return(NULL)
  list(index = index, time = file.mtime(path))
}
