"""corvel with the real R and remotes: remotes bootstrapped when R has none, and git values or
library names that would run shell code when remotes hands them to git, which run nothing."""

import glob
import os
import unittest

from harness import (EXAMPLE_PACKAGE, FIXTURES, GitCase, MirrorShim, cran_out_of_reach, run_corvel,
                     share_repository)

share_repository(globals(), [EXAMPLE_PACKAGE, os.path.join(FIXTURES, "remotes")])


class RemotesAndShells(GitCase):
    def remotes_in_corvels_library(self):
        """Whether the bootstrap installed remotes into corvel's own library for it, under the
        user's data folder. (The stand-in's install_git then copies itself into the run's.)"""
        found = glob.glob(os.path.join(self.env["HOME"], ".local", "share", "R", "corvel", "library", "*", "remotes",
                                       "DESCRIPTION"))
        return len(found) == 1

    def test_bootstraps_remotes_when_missing(self):
        # Hide the site libraries, where R's own remotes lives. The repository's remotes is a
        # stand-in whose install_git only records its call.
        log = os.path.join(self.root, "remotes.log")
        env = self.without_site_remotes(CORVEL_FAKE_REMOTES_LOG=log)
        # The bootstrap installs from the CRAN repository, so our repository has to be the
        # chosen mirror.
        shim = MirrorShim(self.root, repository)
        result = run_corvel(["--country", "Testland", "-l", self.library, "--gitlab", "grp/proj"],
                            env=shim.env(env))
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertTrue(self.remotes_in_corvels_library())
        self.assertEqual(result.stderr.count(b"Installing the R package remotes for corvel's own use into "), 1)
        with open(log) as calls:
            self.assertEqual(calls.read().splitlines(), ["https://gitlab.com/grp/proj.git", self.library, "never"])

    def test_bootstraps_remotes_from_the_url_repository_when_cran_is_out_of_reach(self):
        log = os.path.join(self.root, "remotes.log")
        env = self.without_site_remotes(CORVEL_FAKE_REMOTES_LOG=log, R_PROFILE_USER=cran_out_of_reach(self.root))
        result = run_corvel(["--r-repos", "--url", repository.url, "-l", self.library, "--gitlab", "grp/proj"],
                            env=env)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertTrue(self.remotes_in_corvels_library())
        with open(log) as calls:
            self.assertEqual(calls.read().splitlines(), ["https://gitlab.com/grp/proj.git", self.library, "never"])

    def test_hostile_git_values_are_refused_and_run_nothing(self):
        # Each of these ran shell code when remotes handed its URL to git. Everything else on
        # the command line is valid, so only the value check stands between them and R.
        shapes = ["a/b;touch${IFS}PWNED;#", "a/$(touch PWNED)", "a/`touch PWNED`", "a/b|touch PWNED", "a/b>PWNED",
                  "a/b&touch PWNED", "a/b\ntouch PWNED", "a/b/$(touch PWNED)", "a/b@`touch PWNED`",
                  "a/b@x;touch${IFS}PWNED"]
        cwd = os.path.join(self.root, "cwd")
        os.mkdir(cwd)
        for option in ("--github", "--gitlab", "--bitbucket", "--codeberg"):
            for value in shapes:
                with self.subTest(option=option, value=value):
                    result = run_corvel(["--url", "http://127.0.0.1:1/", "-l", self.library, option, value],
                                        env=self.env, cwd=cwd)
                    self.assertEqual(result.returncode, 2, result.stderr.decode(errors="replace"))
                    self.assertIn(("invalid repository '%s'" % value).encode(), result.stderr)
                    self.assertEqual(self.planted(), [])
                    self.assertEqual(os.listdir(cwd), [])

    def hostile_library(self):
        # Folder names can't hold a slash, so the markers land in whatever folder a shell runs in.
        library = os.path.join(self.root, "lib $(touch PWNED1) ; touch PWNED2 ; `touch PWNED3` 'q\" & x")
        os.mkdir(library)
        return library

    def planted(self):
        return [name for _, _, names in os.walk(self.root) for name in names if name.startswith("PWNED")]

    def test_hostile_library_runs_nothing_in_install_git(self):
        library = self.hostile_library()
        result = run_corvel(["--github", "corvel-tests/corvelhello", "-l", library], env=self.env, cwd=self.root)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertTrue(self.installed("corvelhello", library))
        self.assertEqual(self.planted(), [])

    def test_hostile_library_runs_nothing_in_the_bootstrap(self):
        library = self.hostile_library()
        log = os.path.join(self.root, "remotes.log")
        env = self.without_site_remotes(CORVEL_FAKE_REMOTES_LOG=log)
        shim = MirrorShim(self.root, repository)
        result = run_corvel(["--country", "Testland", "-l", library, "--github", "corvel-tests/corvelhello"],
                            env=shim.env(env), cwd=self.root)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertTrue(self.remotes_in_corvels_library())
        with open(log) as calls:
            self.assertEqual(calls.read().splitlines(),
                             ["https://github.com/corvel-tests/corvelhello.git", library, "never"])
        self.assertEqual(self.planted(), [])


if __name__ == "__main__":
    unittest.main()
