# Git sources: what remotes::install_git gave, as git_source notes it, judged by the library and
# by the refs of the repository, with real git repositories reached through file:// URLs.
source("fixtures.R", local = TRUE)

if (nzchar(Sys.which("git")) && requireNamespace("remotes", quietly = TRUE)) {
  url <- git_repository("fromgit")
  head <- attr(url, "head")
  missing <- paste0("file://", new_folder(), "/none.git")

  # The commit that a ref names now, as remotes resolves it; NA for a repository that can't be read.
  expect_equal(corvel$git_commit(list(url = url)), head)
  expect_equal(corvel$git_commit(list(url = url, ref = "main")), head)
  expect_true(is.na(suppressWarnings(corvel$git_commit(list(url = missing)))))

  # Why a source failed: git can't list the repository's refs, none of them is the ref, or the
  # ref is there (a branch, or a commit hash that git does not list) and the build failed.
  why <- list(
    list(list(url = missing), "clone_failed"),
    list(list(url = missing, ref = "main"), "clone_failed"),
    list(list(url = url, ref = "nope"), "ref_not_found"),
    list(list(url = url, ref = "refs/heads/main"), "build_failed"),
    list(list(url = url, ref = "main"), "build_failed"),
    list(list(url = url, ref = substr(head, 1, 7)), "build_failed"),
    list(list(url = url), "build_failed")
  )
  for (case in why) {
    expect_equal(corvel$git_failure(case[[1]]), case[[2]], info = toString(case[[1]]))
  }

  # A run hands each source's install to git_source: one that gives a package's name, one whose
  # ref does not exist and one that can't be cloned (the last two through remotes, which fails
  # before it builds anything). git_source prints the error of a failed one and keeps going; the
  # results tell each apart, each by the source as asked for.
  lib <- new_folder()
  repo <- repository()
  sources <- list(list(url = url), list(url = url, subdir = "pkg", ref = "nope"), list(url = missing))
  run <- run_of(lib, repo = repo, git = sources)
  expect_equal(corvel$git_source(run, 1, {
    fake_install(lib, "fromgit", fields = c(RemoteSha = head))
    "fromgit"
  }), "fromgit")
  expect_null(run$git[[1]]$error)
  install <- function(source) {
    do.call(remotes::install_git, c(source, lib = lib, upgrade = "never", repos = repo, quiet = TRUE))
  }
  for (i in 2:3) {
    failed <- outcome_of(suppressWarnings(corvel$git_source(run, i, install(sources[[i]]))))
    expect_true(is.na(failed$value), info = i)
    expect_true(is.na(failed$error), info = i)
  }
  # A clone that fails is an error of remotes; a ref that does not exist may not be one.
  expect_true(startsWith(failed$messages, "Error: "))
  expect_equal(paste("Error:", run$git[[3]]$error), failed$messages)
  results <- corvel$git_results(run)
  expect_equal(described(results, c("name", "requested", "status", "reason", "names", "after", "repository")),
               c(paste("fromgit |", url, "| installed | NA |  | 1.0 |", url),
                 paste0("NA | ", url, "/pkg@nope | failed | ref_not_found | nope | NA | NA"),
                 paste("NA |", missing, "| failed | clone_failed |  | NA | NA")))
  expect_equal(vapply(results, corvel$summary_line, "", run = run),
               c(paste("fromgit 1.0 installed in", lib, paste0("(from ", url, ")")),
                 paste0(url, "/pkg@nope failed: the repository has no branch, tag or commit nope"),
                 paste(missing, "failed: cannot clone the repository (see R's output above)")))

  # A package that install_git named counts only when it is wholly installed, built from the
  # commit that the ref names now, and with its hard dependencies; it was already installed when
  # its copy before the install (version and commit) was built from that commit too.
  older <- strrep("0", 40)
  copies <- list(
    list(c(RemoteSha = head), TRUE, NULL, "installed NA"),
    list(c(RemoteSha = older), TRUE, NULL, "failed build_failed"),
    list(character(), TRUE, NULL, "failed build_failed"),
    list(c(RemoteSha = head), FALSE, NULL, "failed build_failed"),
    list(c(RemoteSha = head, Imports = "gone"), TRUE, NULL, "failed missing_dependencies"),
    list(c(RemoteSha = head), TRUE, list(version = "1.0", sha = head), "already_installed NA"),
    list(c(RemoteSha = head), TRUE, list(version = "1.0", sha = older), "installed NA"),
    list(c(RemoteSha = head), TRUE, list(version = "0.9", sha = NA_character_), "updated NA"),
    list(c(RemoteSha = older), TRUE, list(version = "1.0", sha = older), "failed build_failed"),
    list(c(RemoteSha = head, Imports = "gone"), TRUE, list(version = "1.0", sha = head), "failed missing_dependencies")
  )
  for (case in copies) {
    lib <- new_folder()
    fake_install(lib, "fromgit", fields = case[[1]], complete = case[[2]])
    run <- run_of(lib, git = list(list(url = url, ref = "main")))
    run$git[[1]]$name <- "fromgit"
    run$git[[1]]$before <- case[[3]]
    expect_equal(described(corvel$git_results(run), c("status", "reason")), gsub(" ", " | ", case[[4]]),
                 info = paste(toString(case[[1]]), case[[2]], toString(case[[3]])))
  }

  # git_source notes the copy that was there before the install, not the one the install left;
  # the library is read anew where a DESCRIPTION changed since the last look.
  lib <- new_folder()
  fake_install(lib, "fromgit", version = "0.9", fields = c(RemoteSha = older))
  fake_install(lib, "other")
  run <- run_of(lib, git = list(list(url = url), list(url = url)))
  corvel$git_source(run, 1, {
    reinstall(lib, "fromgit", "1.0")
    "fromgit"
  })
  expect_equal(run$git[[1]]$before[c("version", "sha")], list(version = "0.9", sha = older))
  corvel$git_source(run, 2, "fromgit")
  expect_equal(run$git[[2]]$before[c("version", "sha")], list(version = "1.0", sha = NA_character_))
  expect_equal(sort(names(run$commits)), c("fromgit", "other"))
}
