# corvel's R: the report that --report asks for, a JSON file written with base R alone.

# `x` (one string, or NA) as a JSON string: quotes, backslashes and control characters escaped,
# everything else as UTF-8. Bytes that are not UTF-8 are read as Latin-1, so any name or path
# gives valid JSON.
json_string <- function(x) {
  if (is.null(x) || is.na(x)) return("null")
  x <- as.character(x)
  if (Encoding(x) == "latin1" || !validUTF8(x)) {
    Encoding(x) <- "latin1"
    x <- enc2utf8(x)
  }
  codes <- utf8ToInt(x)
  escape <- function(code) {
    if (code == 34L || code == 92L) return(paste0("\\", intToUtf8(code)))
    if (code < 32L || code == 127L) return(sprintf("\\u%04x", code))
    intToUtf8(code)
  }
  paste0('"', paste(vapply(codes, escape, ""), collapse = ""), '"')
}

# The JSON array of the JSON `values`.
json_array <- function(values) {
  paste0("[", paste(values, collapse = ", "), "]")
}

# The JSON object of `fields`, a named list of JSON values, one field a line, indented by `indent`.
json_object <- function(fields, indent = "") {
  inner <- paste0(indent, "  ")
  lines <- paste0(inner, vapply(names(fields), json_string, ""), ": ", unlist(fields))
  paste0("{\n", paste(lines, collapse = ",\n"), "\n", indent, "}")
}

# Writes `text` whole into the file `path`, or on standard output for "-" (where a script that
# --print wrote is told to). The file is opened raw: a FIFO, or /dev/stdout on a pipe, is
# written as it stands, without R's warning that it would not read it as a compressed file.
write_text <- function(text, path) {
  if (identical(path, "-")) return(invisible(writeLines(text, stdout(), sep = "", useBytes = TRUE)))
  con <- file(path, "wb", raw = TRUE)
  on.exit(close(con))
  writeBin(charToRaw(text), con)
}

# Writes the report of `run`, its `results` and its exit `status` into the file the run names
# (report; its messages name report_name, the file the user named, when corvel delivers the
# report there itself); gives nothing when it wrote the file, or the problem.
write_report <- function(run, results, status) {
  path <- run$request$report
  shown <- if (is.null(run$request$report_name)) path else run$request$report_name
  strings <- function(x) json_array(vapply(x, json_string, ""))
  package <- function(r) {
    json_object(list(
      name = json_string(r$name), requested_as = json_string(r$requested), kind = json_string(r$kind),
      status = json_string(r$status), reason = json_string(r$reason),
      version_before = json_string(r$before), version_after = json_string(r$after),
      repository = json_string(shown_urls(r$repository)), packages = strings(r$names)
    ), "    ")
  }
  seconds <- proc.time()[["elapsed"]]
  repos <- tryCatch(run$repos, error = function(e) character())
  json <- json_object(list(
    corvel_version = json_string(run$request$version),
    r_version = json_string(as.character(getRversion())),
    library = json_string(run$lib),
    repositories = strings(shown_urls(repos)),
    exit_status = as.character(status),
    seconds = format(round(seconds, 1), nsmall = 1),
    packages = json_array(if (length(results)) paste0("\n    ", vapply(results, package, "")))
  ))
  written <- tryCatch({
    write_text(paste0(json, "\n"), path)
    TRUE
  }, error = function(e) conditionMessage(e), warning = function(w) conditionMessage(w))
  run$status <- status
  if (!isTRUE(written)) paste0("cannot write the report ", shown, ": ", written)
}
