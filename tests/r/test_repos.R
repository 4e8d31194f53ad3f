# A run without CRAN (--cran none) hands configured_repos no fallback: R's "@CRAN@"
# placeholder is dropped, and the rest of the configured repositories stay.
source("fixtures.R", local = TRUE)

old <- options(repos = c(CRAN = "@CRAN@", mine = "https://mine.example/", none = ""))
expect_equal(corvel$configured_repos(NULL), c(mine = "https://mine.example/"))
options(repos = NULL)
expect_equal(corvel$configured_repos(NULL), setNames(character(), character()))
options(old)

# A user name and password in a repository URL are shown as "***"; the rest stays as it is.
urls <- c("https://user:tok@en@host/cran/", "http://tok@127.0.0.1:8/", "file:///srv/a@b/", "https://host/p@q", NA)
expect_equal(corvel$shown_urls(urls),
             c("https://***@host/cran/", "http://***@127.0.0.1:8/", "file:///srv/a@b/", "https://host/p@q", NA))

# Bioconductor out of reach (nothing answers on port 1): its repositories are named, and a
# lockfile's package from there fails for that; where any of them gave packages there is no such
# failure.
lib <- new_folder()
reached <- repository(list(record("other", "1.0")))
soft <- repository(list(record("biocother", "1.0")))
run <- run_of(lib, repo = reached, bioc = TRUE, pins = c(biocpkg = "1.0", other = "1.0"), bioc_packages = "biocpkg")
unreached <- c(BioCsoft = "http://127.0.0.1:1/corvel-bioc", BioCann = "http://127.0.0.1:1/corvel-ann")
run$bioc <- unreached
expect_equal(corvel$bioc_failure(run), list(reason = "bioc_unreachable", names = unname(unreached)))
expect_equal(described(corvel$pin_results(run), c("name", "status", "reason", "names")),
             c(paste("biocpkg | failed | bioc_unreachable |", toString(unreached)), "other | failed | build_failed | "))
expect_equal(corvel$summary_line(corvel$pin_results(run)[[1]], run),
             paste0("biocpkg failed: Bioconductor's repositories could not be reached: ", toString(unreached),
                    " (from biocpkg@1.0)"))
# When remotes could not tell the release there are no repositories to name.
run <- run_of(lib, repo = reached, bioc = TRUE)
run$bioc <- character()
run$bioc_problem <- "cannot open URL"
expect_equal(corvel$why_failed("absent", run), list(reason = "bioc_unreachable", names = character()))
absent <- corvel$result("package", "absent", "absent", "failed", reason = "bioc_unreachable")
expect_equal(corvel$summary_line(absent, run),
             "absent failed: Bioconductor could not be asked which release to use (R_BIOC_VERSION names one)")
# Reached, or not asked for: the reasons as ever.
run <- run_of(lib, repo = reached, bioc = TRUE)
run$bioc <- c(BioCsoft = soft, BioCann = "http://127.0.0.1:1/corvel-ann")
expect_null(corvel$bioc_failure(run))
expect_equal(corvel$why_failed("absent", run)$reason, "not_found")
expect_null(corvel$bioc_failure(run_of(lib, repo = reached)))
