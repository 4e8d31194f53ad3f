# The system requirements of a run: the JSON of the service's answer, the names that may reach
# the package manager, what the run prints, and the system package of a missing library.
source("fixtures.R", local = TRUE)

# JSON as the service writes it, and what is not JSON.
parsed <- corvel$json_parse(paste0('{"name": "cran", "requirements": [{"name": "xml2", "requirements": ',
                                   '{"packages": ["libxml2-dev"], "pre_install": [{"command": "x"}], "n": -1.5e2, ',
                                   '"t": true, "f": false, "z": null, "s": "a\\"\\\\\\/\\n\\u00e9\\ud83d\\ude00"}}], ',
                                   '"e": {}, "a": []}'))
expect_equal(parsed$requirements[[1]]$requirements$packages, list("libxml2-dev"))
expect_equal(parsed$requirements[[1]]$requirements$n, -150)
expect_true(parsed$requirements[[1]]$requirements$t)
expect_false(parsed$requirements[[1]]$requirements$f)
expect_true("z" %in% names(parsed$requirements[[1]]$requirements))
expect_equal(parsed$requirements[[1]]$requirements$s, "a\"\\/\n\u00e9\U0001F600")
expect_equal(length(parsed$e), 0)
expect_equal(parsed$a, list())
for (text in c("", "{", '{"a" 1}', '{"a": [1,]}', '"open', '"\\x"', '"\\u12"', '"\\u0000"', "[1] 2", "tru", "01",
               '"a\tb"', "{'a': 1}")) {
  expect_true(startsWith(error_of(corvel$json_parse(text)), "not JSON: "), info = text)
}

# The answer: each R package's system packages and advice; an error answer stops.
needs <- corvel$sysreqs_answer(corvel$json_parse(paste0(
  '{"requirements": [{"name": "xml2", "requirements": {"packages": ["libxml2-dev"], ',
  '"pre_install": [{"command": "dnf install -y epel-release"}, "crb enable"]}}, ',
  '{"name": "curl", "requirements": {"packages": ["libcurl4-openssl-dev", 7, ["x"]]}}, {"nameless": 1}, ',
  '{"name": "none", "requirements": {}}]}')))
expect_equal(names(needs), c("xml2", "curl", "none"))
expect_equal(needs$xml2$pre_install, c("dnf install -y epel-release", "crb enable"))
expect_equal(needs$curl$packages, "libcurl4-openssl-dev")
expect_equal(needs$none$packages, character())
expect_equal(error_of(corvel$sysreqs_answer(list(code = 14, error = "Could not find package"))), "Could not find package")
expect_equal(error_of(corvel$sysreqs_answer(list(name = "cran"))), "the answer holds no requirements")
expect_equal(error_of(corvel$sysreqs_answer(list(1, 2))), "the answer is no JSON object")

# The API of a binary service's repository, wherever the service is served from.
apis <- list(
  c("https://packagemanager.posit.co/cran/__linux__/jammy/latest", "https://packagemanager.posit.co/__api__/repos/cran/sysreqs"),
  c("http://127.0.0.1:8080/rspm/prod-cran/__linux__/rhel9/2024-05-01/", "http://127.0.0.1:8080/rspm/__api__/repos/prod-cran/sysreqs"),
  c("https://cloud.r-project.org/", NA),
  c("https://packagemanager.posit.co/cran/latest", NA),
  c("https://host/__linux__/jammy/latest", NA),
  c("file:///srv/cran/__linux__/jammy/latest", NA)
)
for (a in apis) {
  api <- corvel$sysreqs_api(a[1])
  expect_equal(if (is.null(api)) NA_character_ else api, a[2], info = a[1])
}
expect_equal(corvel$sysreqs_query("http://s/__api__/repos/cran/sysreqs", c("data.table", "R6"), "ubuntu", "22.04"),
             "http://s/__api__/repos/cran/sysreqs?all=false&pkgname=data.table&pkgname=R6&distribution=ubuntu&release=22.04")

# The service over HTTP: R's own help server on 127.0.0.1 plays it, answering for the packages
# each query names and for one it did not name. A long list goes in batches, and only what was
# asked is kept; an error status stops the lookup.
port <- suppressMessages(tools::startDynamicHelp(TRUE))
queries <- list()
assign("__api__", function(path, query, ...) {
  queries[[length(queries) + 1]] <<- list(path = path, query = query)
  names <- c(unname(query[names(query) == "pkgname"]), "unasked")
  if (query[["release"]] == "0") return(list('{"code": 14, "error": "unknown release"}', "application/json", NULL, 404L))
  entries <- sprintf('{"name": "%s", "requirements": {"packages": ["lib%s-dev"]}}', names, names)
  list(paste0('{"requirements": [', paste(entries, collapse = ", "), "]}"), "application/json")
}, envir = tools:::.httpd.handlers.env)
api <- corvel$sysreqs_api(sprintf("http://127.0.0.1:%d/custom/cran/__linux__/jammy/latest", port))
needs <- corvel$ask_sysreqs(api, c("a1", "b2", "c3", "d4", "e5"), "ubuntu", "22.04", batch = 2L)
expect_equal(names(needs), c("a1", "b2", "c3", "d4", "e5"))
expect_equal(needs$e5$packages, "libe5-dev")
expect_equal(length(queries), 3)
expect_equal(queries[[1]]$path, "/custom/__api__/repos/cran/sysreqs")
expect_equal(queries[[3]]$query, c(all = "false", pkgname = "e5", distribution = "ubuntu", release = "22.04"))
expect_false(is.na(error_of(corvel$ask_sysreqs(api, "a1", "ubuntu", "0"))))
rm("__api__", envir = tools:::.httpd.handlers.env)
invisible(suppressMessages(tools::startDynamicHelp(FALSE)))

# Names that may reach the package manager: Debian's, RPM's and SUSE's, and nothing a shell or
# the package manager would read otherwise.
good <- c("libcurl4-openssl-dev", "libstdc++-devel", "R-core", "gcc-c++", "libssl1.1", "python3.11_x", "make")
bad <- c("", "-y", "--allow-unauthenticated", "x;y", "$(id)", "`id`", "a b", "a\nb", "l\u00e9", "a/b", "a|b", "*",
         "~x", "a>b", strrep("a", 129))
expect_equal(corvel$is_system_package(good), rep(TRUE, length(good)))
expect_equal(corvel$is_system_package(bad), rep(FALSE, length(bad)))

# Red Hat systems without dnf have yum; everyone else the manager they are known by.
bin <- new_folder()
writeLines("#!/bin/sh", file.path(bin, "yum"))
Sys.chmod(file.path(bin, "yum"), "755")
old_path <- Sys.getenv("PATH")
Sys.setenv(PATH = bin)
expect_equal(corvel$install_command("dnf", c("a", "b")), c("yum", "install", "-y", "a", "b"))
expect_equal(corvel$install_command("zypper", "a"), c("zypper", "install", "-y", "a"))
Sys.setenv(PATH = old_path)
if (!nzchar(Sys.which("dnf")) && !nzchar(Sys.which("yum"))) {
  expect_equal(corvel$install_command("dnf", "a"), c("dnf", "install", "-y", "a"))
}

# What a run prints, with the service's answer given (ask_sysreqs plays the service) and an
# index whose packages come from the service's repository or another one.
service <- "http://127.0.0.1:9/cran/__linux__/rhel9/latest"
other <- "https://other.example"
index <- rbind(
  c(Package = "top", Imports = "dep, plain", Repository = paste0(service, "/src/contrib"), SystemRequirements = NA),
  c(Package = "dep", Imports = NA, Repository = paste0(service, "/src/contrib"), SystemRequirements = "libfoo"),
  c(Package = "plain", Imports = NA, Repository = paste0(service, "/src/contrib"), SystemRequirements = NA),
  c(Package = "elsewhere", Imports = NA, Repository = paste0(other, "/src/contrib"),
    SystemRequirements = "GNU make,\n\tand \033[31mcolour")
)
index <- cbind(index, Depends = NA, LinkingTo = NA)
rownames(index) <- index[, "Package"]
answer <- list(dep = list(packages = c("foo-devel", "bar-devel"), pre_install = "dnf install -y epel-release"),
               top = list(packages = "foo-devel", pre_install = character()))
asked <- NULL
old_ask <- corvel$ask_sysreqs
corvel$ask_sysreqs <- function(api, packages, distribution, release) {
  asked <<- list(api = api, packages = sort(packages), distribution = distribution, release = release)
  answer
}
system_run <- function(packages, manager = "dnf", install = FALSE) {
  run <- run_of(new_folder(), packages, repo = c(other, service),
                sysreqs = list(install = install, superuser = TRUE, manager = manager, distribution = "rockylinux",
                               release = "9", system = "Rocky Linux 9.3"))
  run$index <- index
  run
}
run <- system_run(c("top", "elsewhere"))
shown <- outcome_of(corvel$system_requirements(run))
expect_true(is.na(shown$error))
expect_equal(asked, list(api = "http://127.0.0.1:9/__api__/repos/cran/sysreqs", packages = c("dep", "plain", "top"),
                         distribution = "rockylinux", release = "9"))
expect_equal(shown$messages, c(
  "System packages that the R packages need on Rocky Linux 9.3, from http://127.0.0.1:9/__api__/repos/cran/sysreqs:",
  "  bar-devel (dep)",
  "  foo-devel (dep, top)",
  "The service advises to run first (corvel does not): dnf install -y epel-release",
  "System requirements as the R packages state them (SystemRequirements); corvel can't tell their package names on Rocky Linux 9.3:",
  "  elsewhere: GNU make, and [31mcolour",
  "To install them: dnf install -y bar-devel foo-devel"
))
expect_equal(shown$value, c("dnf", "install", "-y", "bar-devel", "foo-devel"))

# No package manager known: the packages, without a command.
shown <- outcome_of(corvel$system_requirements(system_run("dep", manager = "")))
expect_true("corvel knows no package manager for Rocky Linux 9.3: install them with its own tools." %in% shown$messages)
expect_false(any(startsWith(shown$messages, "To install them")))

# A service that names nothing for the packages it was asked about says so.
answer <- list()
shown <- outcome_of(corvel$system_requirements(system_run("plain")))
expect_equal(shown$messages,
             "No system packages are needed on Rocky Linux 9.3 by the R packages that http://127.0.0.1:9/__api__/repos/cran/sysreqs knows.")

# A service that can't be read: a warning, then what the packages state.
corvel$ask_sysreqs <- function(...) stop("cannot open URL 'http://...'")
shown <- outcome_of(corvel$system_requirements(system_run("top")))
expect_equal(shown$messages, c(
  "warning: cannot read the system requirements from http://127.0.0.1:9/__api__/repos/cran/sysreqs: cannot open URL 'http://...'",
  "System requirements as the R packages state them (SystemRequirements); corvel can't tell their package names on Rocky Linux 9.3:",
  "  dep: libfoo"
))

# A name in the answer that is no package name stops the run before anything is printed or run,
# in print and install runs alike.
answer <- list(dep = list(packages = c("ok-devel", "x; touch pwned", "-oopt"), pre_install = character()))
corvel$ask_sysreqs <- function(...) answer
for (install in c(FALSE, TRUE)) {
  shown <- outcome_of(corvel$system_requirements(system_run("dep", install = install)))
  expect_equal(shown$error, paste("refusing the system requirements that http://127.0.0.1:9/__api__/repos/cran/sysreqs",
                                  "names: not package names: 'x; touch pwned', '-oopt'"))
  expect_equal(shown$messages, character())
}
corvel$ask_sysreqs <- old_ask

# The system package of a missing shared library, among those the service named for the run.
run <- new.env()
expect_true(is.na(corvel$sysreqs_package_for_library(run, "libxml2.so.2")))
run$sysreqs <- list(
  xml2 = list(packages = c("libxml2-dev", "libicu-dev")),
  curl = list(packages = c("libcurl4-openssl-dev", "libssl-dev")),
  sf = list(packages = c("libgdal-dev", "libgeos-dev", "libproj-dev", "libpng-dev", "zlib1g-dev")),
  rpm = list(packages = "libxml2-devel")
)
libraries <- list(
  c("libxml2.so.2", "libxml2-dev"),
  c("/usr/lib/x86_64-linux-gnu/libcurl.so.4", "libcurl4-openssl-dev"),
  c("libicuuc.so.72", "libicu-dev"),
  c("libgeos_c.so.1", "libgeos-dev"),
  c("libpng16.so.16", "libpng-dev"),
  c("libssl.so.3", "libssl-dev"),
  c("libgdal.so", "libgdal-dev"),
  c("libz.so.1", NA),
  c("libR.so", NA),
  c("libgfortran.so.5", NA)
)
for (l in libraries) expect_equal(corvel$sysreqs_package_for_library(run, l[1]), l[2], info = l[1])
expect_equal(corvel$sysreqs_package_for_library(run, "libxml2.so.2", package = "rpm"), "libxml2-devel")
expect_true(is.na(corvel$sysreqs_package_for_library(run, "libxml2.so.2", package = "curl")))
