# A run without CRAN (--cran none) hands configured_repos no fallback: R's "@CRAN@"
# placeholder is dropped, and the rest of the configured repositories stay.
source("fixtures.R", local = TRUE)

old <- options(repos = c(CRAN = "@CRAN@", mine = "https://mine.example/", none = ""))
expect_equal(corvel$configured_repos(NULL), c(mine = "https://mine.example/"))
options(repos = NULL)
expect_equal(corvel$configured_repos(NULL), setNames(character(), character()))
options(old)
