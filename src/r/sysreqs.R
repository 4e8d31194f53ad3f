# corvel's R: the system packages that the run's R packages need on Linux (--sysreqs), and
# their install with the distribution's package manager (--sysreqs-install), before anything
# else is installed.
#
# A binary package service (Posit Package Manager, which --binary uses) has a system-requirements
# API that names, for R packages and one distribution release, the system packages they need.
# Without one, all there is to go by is each package's SystemRequirements field, free text that
# names no distribution's packages. The service's answer comes from the network: no name in it
# reaches a shell unless it is a plain package name.

# --- a small JSON reader: R has none of its own, and corvel uses base R alone ---

# The value of the JSON text `text`: objects as named lists, arrays as lists, strings as
# character, numbers as double, true and false as logical, null as NULL. Stops on anything that
# is not JSON.
json_parse <- function(text) {
  chars <- strsplit(enc2utf8(paste(text, collapse = "\n")), "")[[1]]
  at <- 1L
  fail <- function(what) stop("not JSON: ", what, " at character ", at, call. = FALSE)
  skip_space <- function() {
    while (at <= length(chars) && chars[at] %in% c(" ", "\t", "\n", "\r")) at <<- at + 1L
  }
  expect <- function(char) {
    skip_space()
    if (at > length(chars) || chars[at] != char) fail(paste0("expected '", char, "'"))
    at <<- at + 1L
  }
  string <- function() {
    expect('"')
    out <- character()
    repeat {
      if (at > length(chars)) fail("an unclosed string")
      char <- chars[at]
      at <<- at + 1L
      if (char == '"') break
      if (utf8ToInt(char) < 32L) fail("a control character in a string")
      if (char != "\\") {
        out <- c(out, char)
        next
      }
      if (at > length(chars)) fail("an unclosed string")
      escape <- chars[at]
      at <<- at + 1L
      simple <- c('"' = '"', "\\" = "\\", "/" = "/", b = "\b", f = "\f", n = "\n", r = "\r", t = "\t")
      if (escape %in% names(simple)) {
        out <- c(out, simple[[escape]])
      } else if (escape == "u") {
        hex <- function() {
          digits <- paste(chars[at:min(length(chars), at + 3L)], collapse = "")
          if (!grepl("^[0-9A-Fa-f]{4}$", digits)) fail("a bad \\u escape")
          at <<- at + 4L
          strtoi(digits, 16L)
        }
        code <- hex()
        low_follows <- at + 1L <= length(chars) && chars[at] == "\\" && chars[at + 1L] == "u"
        if (code >= 0xD800 && code <= 0xDBFF && low_follows) {
          at <<- at + 2L
          low <- hex()
          code <- 0x10000 + (code - 0xD800) * 1024 + (low - 0xDC00)
        }
        if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) fail("a \\u escape that is no character")
        out <- c(out, intToUtf8(code))
      } else {
        fail("a bad escape")
      }
    }
    paste(out, collapse = "")
  }
  value <- function() {
    skip_space()
    if (at > length(chars)) fail("the end")
    char <- chars[at]
    if (char == "{") {
      at <<- at + 1L
      result <- list()
      skip_space()
      if (at <= length(chars) && chars[at] == "}") {
        at <<- at + 1L
        return(setNames(list(), character()))
      }
      repeat {
        key <- string()
        expect(":")
        item <- value()
        result[key] <- list(item)
        skip_space()
        if (at <= length(chars) && chars[at] == ",") {
          at <<- at + 1L
          next
        }
        expect("}")
        return(result)
      }
    }
    if (char == "[") {
      at <<- at + 1L
      result <- list()
      skip_space()
      if (at <= length(chars) && chars[at] == "]") {
        at <<- at + 1L
        return(result)
      }
      repeat {
        result[length(result) + 1L] <- list(value())
        skip_space()
        if (at <= length(chars) && chars[at] == ",") {
          at <<- at + 1L
          next
        }
        expect("]")
        return(result)
      }
    }
    if (char == '"') return(string())
    rest <- paste(chars[at:min(length(chars), at + 31L)], collapse = "")
    for (word in c("true", "false", "null")) {
      if (startsWith(rest, word)) {
        at <<- at + nchar(word)
        return(switch(word, true = TRUE, false = FALSE, null = NULL))
      }
    }
    number <- regmatches(rest, regexpr("^-?(0|[1-9][0-9]*)([.][0-9]+)?([eE][-+]?[0-9]+)?", rest))
    if (!length(number) || !nzchar(number)) fail("an unexpected character")
    at <<- at + nchar(number)
    as.numeric(number)
  }
  result <- value()
  skip_space()
  if (at <= length(chars)) fail("more after the value")
  result
}

# --- the service ---

# The system-requirements API of the binary package service whose repository is at `url`
# (<base>/<repository>/__linux__/<platform>/<snapshot>): <base>/__api__/repos/<repository>/sysreqs.
# NULL for any other repository.
sysreqs_api <- function(url) {
  parts <- regmatches(url, regexec("^(https?://[^/?#]+(/[^?#]*)?)/([^/?#]+)/__linux__/[^/?#]+/[^/?#]+/?$", url))[[1]]
  if (!length(parts)) return(NULL)
  paste0(parts[2], "/__api__/repos/", parts[4], "/sysreqs")
}

# The query of `api` for the R `packages` on the service's `distribution` and `release`.
sysreqs_query <- function(api, packages, distribution, release) {
  paste0(api, "?all=false", paste0("&pkgname=", vapply(packages, utils::URLencode, "", reserved = TRUE), collapse = ""),
         "&distribution=", utils::URLencode(distribution, reserved = TRUE),
         "&release=", utils::URLencode(release, reserved = TRUE))
}

# The text of `items` (a JSON array of strings, or of objects with a "command" string): a
# character vector, in which anything else is left out.
json_strings <- function(items) {
  texts <- lapply(items, function(item) {
    if (is.list(item)) item <- item$command
    if (is.character(item) && length(item) == 1) item else NULL
  })
  as.character(unlist(texts))
}

# What the service's `answer` (its parsed JSON) says the R packages need: a list of each R
# package's system packages and the commands the service advises to run before their install,
# named by R package. Stops when the answer is an error or has no list of requirements.
sysreqs_answer <- function(answer) {
  if (!is.list(answer) || is.null(names(answer))) stop("the answer is no JSON object", call. = FALSE)
  if (is.character(answer$error)) stop(answer$error, call. = FALSE)
  if (!is.list(answer$requirements)) stop("the answer holds no requirements", call. = FALSE)
  needs <- list()
  for (entry in answer$requirements) {
    if (!is.list(entry) || !is.character(entry$name) || length(entry$name) != 1) next
    requirements <- if (is.list(entry$requirements)) entry$requirements else list()
    needs[[entry$name]] <- list(packages = json_strings(requirements$packages),
                                pre_install = json_strings(requirements$pre_install))
  }
  needs
}

# What the service at `api` says the R `packages` need on its `distribution` and `release`
# (sysreqs_answer), for those packages alone; stops when it can't be asked or its answer can't
# be read. Each query names up to `batch` packages: a URL of a few kilobytes, which every
# server takes.
ask_sysreqs <- function(api, packages, distribution, release, batch = 100L) {
  file <- tempfile()
  on.exit(unlink(file))
  needs <- list()
  for (some in split(packages, ceiling(seq_along(packages) / batch))) {
    # download.file says nothing on success with quiet = TRUE, and stops with R's reason.
    suppressWarnings(utils::download.file(sysreqs_query(api, some, distribution, release), file, quiet = TRUE,
                                          mode = "wb"))
    answer <- sysreqs_answer(json_parse(readLines(file, warn = FALSE, encoding = "UTF-8")))
    needs <- c(needs, answer[intersect(names(answer), some)])
  }
  needs
}

# --- names and commands ---

# Whether each of `names` is a system package name that is safe to hand to the package manager
# through a shell: ASCII letters and digits, then also "+", ".", "_" and "-", as Debian's, RPM's
# and SUSE's names are; never a leading "-", which the package manager would read as an option.
is_system_package <- function(names) {
  grepl("^[A-Za-z0-9][A-Za-z0-9+._-]*$", names) & nchar(names, "bytes") <= 128
}

# The command that installs the system `packages` with `manager` ("apt-get", "dnf" or
# "zypper"), as a program and its arguments. Red Hat systems without dnf (RHEL 7) have yum.
install_command <- function(manager, packages) {
  if (manager == "dnf" && !nzchar(Sys.which("dnf")) && nzchar(Sys.which("yum"))) manager <- "yum"
  c(manager, "install", "-y", packages)
}

# `text` with control characters and runs of white space made single spaces, for one line of
# output: the free text of SystemRequirements fields and of the service's answer.
one_line <- function(text) {
  trimws(gsub("[[:space:][:cntrl:]]+", " ", text))
}

# --- the run ---

# The names of the R packages that the run installs from repositories and the hard dependencies
# they bring, by the repositories' `index`: the requested names, the pinned ones, the project's
# declared dependencies and Config/Needs packages, and the dependencies of local packages, all
# as far as the index knows them.
sysreqs_wanted <- function(run, index, local) {
  names_of <- function(entries) trimws(sub("[ (].*$", "", entries))
  project <- run$project
  wanted <- unique(c(run$packages, names(run$pins), names_of(project$deps),
                     Filter(is_package_name, as.character(project$needs)), unlist(lapply(local, `[[`, "deps"))))
  wanted <- intersect(wanted, rownames(index))
  deps <- tools::package_dependencies(wanted, db = index, which = c("Depends", "Imports", "LinkingTo"),
                                      recursive = TRUE)
  intersect(unique(c(wanted, unlist(deps))), rownames(index))
}

# The local packages of `run` and its project, as what their DESCRIPTION says: name, stated
# SystemRequirements (NA for none) and the names of their hard dependencies. One that can't be
# read is left out: its install says why.
sysreqs_local <- function(run) {
  fields <- c("Package", "SystemRequirements", "Depends", "Imports", "LinkingTo")
  paths <- as.character(run$request$local)
  descriptions <- lapply(paths, function(path) tryCatch(local_description(path, fields), error = function(e) NULL))
  if (!is.null(run$project)) {
    project <- tryCatch(read.dcf(file.path(run$project$dir, "DESCRIPTION"), fields)[1, ], error = function(e) NULL)
    if (!is.null(project) && is.na(project[["Package"]])) {
      project[["Package"]] <- basename(normalizePath(run$project$dir))
    }
    descriptions <- c(descriptions, list(project))
  }
  lapply(Filter(Negate(is.null), descriptions), function(d) {
    declared <- d[c("Depends", "Imports", "LinkingTo")]
    deps <- unlist(lapply(tools:::.split_dependencies(declared[!is.na(declared)]), `[[`, "name"))
    list(name = unname(d[["Package"]]), stated = unname(d[["SystemRequirements"]]), deps = setdiff(deps, "R"))
  })
}

# The repositories' index with each package's SystemRequirements field (NA where the index
# gives none); NULL when it can't be read.
sysreqs_index <- function(run) {
  if (!is.null(run$index) && "SystemRequirements" %in% colnames(run$index)) return(run$index)
  index <- tryCatch(suppressWarnings(available.packages(repos = run$repos, fields = "SystemRequirements")),
                    error = function(e) NULL)
  if (!is.null(index)) run$index <- index
  index
}

# The binary service among the repositories of `run`: its repository URL and its API; NULL
# when there is none.
sysreqs_service <- function(run) {
  for (url in run$repos) {
    api <- sysreqs_api(url)
    if (!is.null(api)) return(list(url = sub("/+$", "", url), api = api))
  }
  NULL
}

# Prints what the R packages of `run` need of the system, and with --sysreqs-install installs
# it: the system packages that the repositories' binary service names for the packages it holds,
# with the command that installs them, and the SystemRequirements fields of the others. Not
# as root, --sysreqs-install stops the run with status 2 before anything is installed, naming
# the command to run as root. Stops the run when the service names a system package that is
# no plain name, or when the package manager fails.
system_requirements <- function(run) {
  system <- run$request$sysreqs
  index <- sysreqs_index(run)
  if (is.null(index)) index <- matrix(character(), 0, 2, dimnames = list(NULL, c("Repository", "SystemRequirements")))
  local <- sysreqs_local(run)
  wanted <- sysreqs_wanted(run, index, local)
  service <- sysreqs_service(run)
  asked <- if (!is.null(service)) wanted[startsWith(index[wanted, "Repository"], service$url)] else character()
  needs <- NULL
  if (length(asked) && nzchar(system$distribution)) {
    needs <- tryCatch(ask_sysreqs(service$api, asked, system$distribution, system$release), error = function(e) {
      message("warning: cannot read the system requirements from ", service$api, ": ", one_line(conditionMessage(e)))
      NULL
    })
  }
  if (is.null(needs)) asked <- character()
  run$sysreqs <- needs
  system_packages <- unique(unlist(lapply(needs, `[[`, "packages")))
  hostile <- system_packages[!is_system_package(system_packages)]
  if (length(hostile)) {
    stop("refusing the system requirements that ", service$api, " names: not package names: ",
         paste(vapply(hostile, function(n) encodeString(n, quote = "'"), ""), collapse = ", "), call. = FALSE)
  }
  system_packages <- sort(system_packages)
  if (length(system_packages)) {
    message("System packages that the R packages need on ", system$system, ", from ", service$api, ":")
    for (p in system_packages) {
      users <- names(needs)[vapply(needs, function(n) p %in% n$packages, NA)]
      message("  ", p, " (", one_line(toString(users)), ")")
    }
    advice <- unique(unlist(lapply(needs, `[[`, "pre_install")))
    if (length(advice)) {
      message("The service advises to run first (corvel does not): ", paste(one_line(advice), collapse = "; "))
    }
  } else if (length(asked)) {
    message("No system packages are needed on ", system$system, " by the R packages that ", service$api, " knows.")
  }
  # Everything the service was not asked about, as its DESCRIPTION states it.
  stated <- c(
    lapply(setdiff(wanted, asked), function(p) list(name = p, stated = unname(index[p, "SystemRequirements"]))),
    lapply(local, function(l) l[c("name", "stated")])
  )
  print_stated(Filter(function(s) !is.na(s$stated) && nzchar(trimws(s$stated)), stated), system$system,
               none_asked = !length(asked))
  command <- if (length(system_packages) && nzchar(system$manager)) install_command(system$manager, system_packages)
  if (length(system_packages) && !nzchar(system$manager)) {
    message("corvel knows no package manager for ", system$system, ": install them with its own tools.")
  }
  if (!is.null(command)) message("To install them: ", paste(command, collapse = " "))
  if (!isTRUE(system$install)) return(invisible(command))
  if (!isTRUE(system$superuser)) refuse_without_root(run, command)
  if (!is.null(command)) install_system_packages(command)
  invisible(command)
}

# Prints the SystemRequirements fields `stated` (each a list of the package's name and its
# field) of the R packages that no service was asked about, on the `system` it names; when there
# are none and `none_asked` (no service was asked either), says that nothing is stated.
print_stated <- function(stated, system, none_asked) {
  if (length(stated)) {
    message("System requirements as the R packages state them (SystemRequirements); corvel can't tell their ",
            "package names on ", system, ":")
    for (s in stated) message("  ", one_line(s$name), ": ", one_line(s$stated))
  } else if (none_asked) {
    message("None of the R packages of this run states system requirements in the repositories' index.")
  }
}

# Ends the run with status 2 before anything is installed: --sysreqs-install needs root. Names
# the `command` to run as root, when there is one, and writes the report when the run asks for one.
refuse_without_root <- function(run, command) {
  message("Error: --sysreqs-install needs root to run the package manager: run corvel as root",
          if (is.null(command)) " (this run has no system packages for it to install)" else
            paste0(", or run this as root first:\n  ", paste(command, collapse = " ")))
  if (!is.null(run$request$report)) {
    problem <- write_report(run, all_results(run), 2L)
    if (length(problem)) message(problem)
  }
  quit(save = "no", status = 2L)
}

# Runs the package manager's `command` (install_command; every name in it checked by
# is_system_package), its output going to the terminal; stops the run when it fails. apt-get
# installs nothing before it has read its package lists once, which a fresh container has not.
install_system_packages <- function(command) {
  run_command <- function(words) {
    message("Running: ", paste(words, collapse = " "))
    status <- system2(words[1], shQuote(words[-1]), env = if (words[1] == "apt-get") "DEBIAN_FRONTEND=noninteractive")
    if (status != 0) {
      stop("the system packages were not installed: ", paste(words, collapse = " "), " ended with status ", status,
           call. = FALSE)
    }
  }
  if (command[1] == "apt-get" && !length(Sys.glob("/var/lib/apt/lists/*_Packages*"))) {
    run_command(c("apt-get", "update"))
  }
  run_command(command)
}

# The system package that provides the shared library `library` (a file name such as
# "libxml2.so.2", or a path), among those that the binary service named for the run's R
# packages (for `package` alone, when given): the one whose name, without a -dev or -devel
# ending, and the library's name, without .so and what follows, start alike. NA when the run
# asked no service (it has --sysreqs) or none matches.
sysreqs_package_for_library <- function(run, library, package = NULL) {
  needs <- run$sysreqs
  if (!is.null(package)) needs <- needs[intersect(package, names(needs))]
  candidates <- unique(unlist(lapply(needs, `[[`, "packages")))
  if (!length(candidates)) return(NA_character_)
  stem <- tolower(sub("[.]so([.].*)?$", "", basename(library)))
  keys <- tolower(sub("-(dev|devel)$", "", candidates))
  shorter <- pmin(nchar(stem), nchar(keys))
  alike <- shorter >= 5 & (startsWith(keys, stem) | startsWith(stem, keys))
  if (!any(alike)) return(NA_character_)
  # The closest: the longest name that starts alike.
  candidates[alike][which.max(nchar(keys[alike]))]
}
