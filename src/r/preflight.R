# corvel's R: the compiler pre-flight, before anything is downloaded.
#
# A package with code to compile fails only after everything was downloaded, with a shell's
# "make: not found" deep in R's output. The repositories' index says which packages need a
# compiler (NeedsCompilation), so the run can hold those back first, install the others, and say
# what to install.

# What is missing of the compiler toolchain that R builds packages with: its make (the MAKE
# variable, which R sets) and the C compiler that R CMD config names. Each as "make" or
# "C compiler gcc"; nothing when both are found. On Windows R finds Rtools through its PATH.
missing_toolchain <- function() {
  make <- strsplit(trimws(Sys.getenv("MAKE", "make")), " ", fixed = TRUE)[[1]][1]
  if (!nzchar(Sys.which(make))) return(paste0("make (", make, ")"))
  cc <- tryCatch(suppressWarnings(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CC"),
                                          stdout = TRUE, stderr = FALSE)), error = function(e) character())
  cc <- strsplit(trimws(paste(cc, collapse = " ")), " ", fixed = TRUE)[[1]][1]
  if (is.na(cc) || !nzchar(cc)) return("a C compiler (R CMD config CC names none)")
  if (!nzchar(Sys.which(cc))) return(paste0("the C compiler (", cc, ")"))
  character()
}

# What to install for a compiler toolchain on this system.
toolchain_hint <- function() {
  system <- Sys.info()[["sysname"]]
  if (system == "Windows") {
    minor <- as.integer(strsplit(R.version$minor, ".", fixed = TRUE)[[1]][1])
    rtools <- if (R.version$major == "4" && minor < 2) "40" else paste0(R.version$major, minor)
    return(paste0("install Rtools", rtools, ", the Rtools that matches R ", getRversion(), ", from CRAN"))
  }
  if (system == "Darwin") return("install the Xcode command line tools (xcode-select --install)")
  paste("install r-base-dev (Debian, Ubuntu: apt-get install r-base-dev) or your distribution's equivalent;",
        "or use --binary, which installs binary packages that need no compiling")
}

# Holds back, before anything is downloaded, each package that `run` asked for by name and would
# build from source when it needs compiling (NeedsCompilation in the repositories' index), itself
# or through a hard dependency that is not installed yet, and no toolchain is there: each is
# noted in `run$compiler_needed` with the packages that need compiling, and the others are
# installed all the same. Says once which packages wait for a compiler and why; the hint comes at
# the end of the run. Binary installs (Windows and macOS) are left alone.
preflight <- function(run) {
  if (getOption("pkgType") != "source") return(invisible())
  wanted <- run$packages
  if (run$skip) wanted <- wanted[is.na(run$before)]
  if (!length(wanted)) return(invisible())
  index <- repository_index(run)
  if (is.null(index) || !"NeedsCompilation" %in% colnames(index)) return(invisible())
  wanted <- unique(intersect(wanted, rownames(index)))
  needed <- tools::package_dependencies(wanted, db = index, which = c("Depends", "Imports", "LinkingTo"),
                                        recursive = TRUE)
  paths <- unique(c(run$lib, .libPaths()))
  compiled <- function(p) {
    coming <- c(p, Filter(function(d) is.na(find_copy(d, paths)), needed[[p]]))
    coming <- intersect(coming, rownames(index))
    coming[index[coming, "NeedsCompilation"] %in% "yes"]
  }
  held <- Filter(length, setNames(lapply(wanted, compiled), wanted))
  if (!length(held)) return(invisible())
  missing <- missing_toolchain()
  if (!length(missing)) return(invisible())
  run$compiler_needed <- held
  run$toolchain_missing <- missing
  builds <- unique(unlist(held, use.names = FALSE))
  message("not installing ", toString(names(held)), ": ", toString(builds),
          if (length(builds) > 1) " need" else " needs", " compiling, and ", missing, " is not found")
}

# The packages that `run` asked for by name that its install.packages call installs: with
# --skip-installed only those not wholly installed yet, and never those that the compiler
# pre-flight held back.
to_install <- function(run) {
  packages <- if (run$skip) not_installed(run) else run$packages
  setdiff(packages, names(run$compiler_needed))
}
