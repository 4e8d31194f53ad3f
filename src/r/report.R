# corvel's R: the report that --report asks for, a JSON file written with base R alone.
#
# The code can't hold a backslash (see library.R), so the one JSON needs comes from intToUtf8.

# `x` (one string, or NA) as a JSON string: quotes, backslashes and control characters escaped,
# everything else as UTF-8. Bytes that are not UTF-8 are read as Latin-1, so any name or path
# gives valid JSON.
corvel_json_string <- function(x) {
  if (is.null(x) || is.na(x)) return("null")
  x <- as.character(x)
  if (Encoding(x) == "latin1" || !validUTF8(x)) {
    Encoding(x) <- "latin1"
    x <- enc2utf8(x)
  }
  codes <- utf8ToInt(x)
  backslash <- intToUtf8(92)
  escape <- function(code) {
    if (code == 34L || code == 92L) return(paste0(backslash, intToUtf8(code)))
    if (code < 32L || code == 127L) return(paste0(backslash, "u", sprintf("%04x", code)))
    intToUtf8(code)
  }
  paste0(intToUtf8(34), paste(vapply(codes, escape, ""), collapse = ""), intToUtf8(34))
}

# The JSON array of the JSON `values`.
corvel_json_array <- function(values) {
  paste0(intToUtf8(91), paste(values, collapse = ", "), intToUtf8(93))
}

# The JSON object of `fields`, a named list of JSON values, one field a line, indented by `indent`.
corvel_json_object <- function(fields, indent = "") {
  inner <- paste0(indent, "  ")
  lines <- paste0(inner, vapply(names(fields), corvel_json_string, ""), ": ", unlist(fields))
  paste0("{", intToUtf8(10), paste(lines, collapse = paste0(",", intToUtf8(10))), intToUtf8(10), indent, "}")
}

# What writes the report of a run into the file `path`, naming corvel's `version`: a function
# of the run, its results and its exit status that gives nothing when it wrote the file, or the
# problem.
corvel_report_writer <- function(path, version) {
  function(run, results, status) {
    strings <- function(x) corvel_json_array(vapply(x, corvel_json_string, ""))
    package <- function(r) {
      corvel_json_object(list(
        name = corvel_json_string(r$name), requested_as = corvel_json_string(r$requested),
        status = corvel_json_string(r$status), reason = corvel_json_string(r$reason),
        version_before = corvel_json_string(r$before), version_after = corvel_json_string(r$after),
        repository = corvel_json_string(r$repository), packages = strings(r$names)
      ), "    ")
    }
    seconds <- proc.time()[["elapsed"]]
    json <- corvel_json_object(list(
      corvel_version = corvel_json_string(version),
      r_version = corvel_json_string(as.character(getRversion())),
      library = corvel_json_string(run$lib),
      repositories = strings(run$repos),
      exit_status = as.character(status),
      seconds = format(round(seconds, 1), nsmall = 1),
      packages = corvel_json_array(if (length(results)) paste0(intToUtf8(10), "    ", vapply(results, package, "")))
    ))
    written <- tryCatch({
      writeBin(charToRaw(paste0(json, intToUtf8(10))), path)
      TRUE
    }, error = function(e) conditionMessage(e), warning = function(w) conditionMessage(w))
    run$status <- status
    if (!isTRUE(written)) paste0("cannot write the report ", path, ": ", written)
  }
}
