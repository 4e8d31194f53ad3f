"""corvel with the real R: the check after the installs, which never counts an old copy that R
kept as installed: overlapping runs, links into a cache, folders that can't be written to,
failed updates and half-installed folders."""

import os
import shutil
import subprocess
import time
import unittest

from harness import (EXAMPLE_PACKAGE, UNPARSABLE, RealRCase, run_corvel, share_repository, unprivileged_runner,
                     write_package)

share_repository(globals(), [EXAMPLE_PACKAGE])


# Package code that takes a while to install, because R runs it once while installing.
# R code for the overlapping runs: wait (a minute at most) for corvelnap's install to start,
# and, in corvelnap, note that start and wait for corvelslow's lock folder to go.
WAIT_FOR_NAP = ("local({ deadline <- Sys.time() + 60; while (!file.exists(Sys.getenv(\"CORVEL_NAP_STARTED\")) "
                "&& Sys.time() < deadline) Sys.sleep(0.05) })\n")
NAP_AFTER_RESTORE = ("local({ file.create(Sys.getenv(\"CORVEL_NAP_STARTED\")); deadline <- Sys.time() + 60; "
                     "lock <- file.path(Sys.getenv(\"CORVEL_LIBRARY\"), \"00LOCK-corvelslow\"); "
                     "while (dir.exists(lock) && Sys.time() < deadline) Sys.sleep(0.05) })\n")

UNPARSABLE_LATER = "%sstop(\"this version does not install\")\n"


class InstalledCheck(RealRCase):
    """The check after the installs: an old copy that R kept never counts as installed."""

    def test_overlapping_runs_each_see_their_own_old_copy(self):
        # A upgrades corvelslow, whose new version fails after a while; B starts while A's install
        # holds the old copy in R's backup, for corvelslow and a package that succeeds slowly.
        sources = os.path.join(self.root, "sources")
        self.install_directly(write_package(os.path.join(sources, "old"), "corvelslow", "0.1.0"))
        # Handshakes, not times: A's new version fails once B's corvelnap has started, which then
        # waits until A has put its old copy back.
        newer = self.serve(write_package(os.path.join(sources, "new"), "corvelslow", "0.2.0",
                                         code=UNPARSABLE_LATER % WAIT_FOR_NAP),
                           write_package(sources, "corvelnap", code=NAP_AFTER_RESTORE + "hello <- function() 1\n"))
        command = ["--url", newer.url, "-l", self.library, "corvelslow"]
        env = dict(self.env, CORVEL_NAP_STARTED=os.path.join(self.root, "nap-started"), CORVEL_LIBRARY=self.library)
        first = subprocess.Popen([os.environ["CORVEL"], *command], env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(first.kill)
        backup = os.path.join(self.library, "00LOCK-corvelslow", "corvelslow", "DESCRIPTION")
        deadline = time.monotonic() + 60
        while not os.path.exists(backup):
            self.assertLess(time.monotonic(), deadline, "the first run never started its install")
            time.sleep(0.05)
        second = run_corvel([*command, "corvelnap"], env=env)
        _, first_errors = first.communicate(timeout=600)
        self.assertEqual(first.returncode, 1, first_errors.decode(errors="replace"))
        self.assertEqual(second.returncode, 1, second.stderr.decode(errors="replace"))
        self.assertIn(b"Error: these packages were not installed: corvelslow\n", second.stderr)
        self.assertEqual(self.version("corvelslow"), "0.1.0")
        self.assertTrue(self.installed("corvelnap"))
        self.assertEqual(self.markers("corvelslow"), [])

    def test_a_package_may_ship_a_file_named_like_the_marker(self):
        ships = write_package(os.path.join(self.root, "sources"), "corvelships",
                              files={"inst/.corvel-previous-copy": "the package's own\n"})
        cran = self.serve(ships)
        for run in ("install", "reinstall"):
            with self.subTest(run=run):
                result = run_corvel(["--url", cran.url, "-l", self.library, "corvelships"], env=self.env)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                with open(os.path.join(self.library, "corvelships", ".corvel-previous-copy")) as own:
                    self.assertEqual(own.read(), "the package's own\n")

    def test_a_package_folder_that_links_into_a_cache_is_checked_and_left_unmarked(self):
        # Project libraries may link each package into a shared cache; a marker written through
        # the link would stay in the cache when R replaces the link.
        sources = os.path.join(self.root, "sources")
        cache = os.path.join(self.root, "cache")
        os.mkdir(cache)
        old = write_package(os.path.join(sources, "old"), "corvellinked", "0.1.0")
        subprocess.run(["R", "CMD", "INSTALL", "-l", cache, old], env=self.env, check=True, capture_output=True)
        cases = [("installs", write_package(os.path.join(sources, "new"), "corvellinked", "0.2.0"), 0, "0.2.0"),
                 ("fails", write_package(os.path.join(sources, "bad"), "corvellinked", "0.2.0", code=UNPARSABLE),
                  1, "0.1.0")]
        for name, package, status, version in cases:
            with self.subTest(name):
                link = os.path.join(self.library, "corvellinked")
                if os.path.islink(link):
                    os.remove(link)
                else:
                    shutil.rmtree(link, ignore_errors=True)
                os.symlink(os.path.join(cache, "corvellinked"), link)
                newer = self.serve(package)
                result = run_corvel(["--url", newer.url, "-l", self.library, "corvellinked"], env=self.env)
                self.assertEqual(result.returncode, status, result.stderr.decode(errors="replace"))
                self.assertEqual(self.version("corvellinked"), version)
                left = [os.path.join(folder, file) for top in (cache, self.library)
                        for folder, _, files in os.walk(top) for file in files
                        if file.startswith(".corvel-previous-copy-")]
                self.assertEqual(left, [])

    def test_a_library_the_user_cannot_write_to_ends_with_what_to_do(self):
        runner = unprivileged_runner(self)
        os.chmod(self.library, 0o555)
        result = subprocess.run(runner + ["--url", repository.url, "-l", self.library, "corvelhello"], env=self.env,
                                capture_output=True, stdin=subprocess.DEVNULL, timeout=600, cwd=self.root)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(("Error: cannot write to library %s\nhint: name a library you can write to with --library, "
                       "or leave --library out to use your personal library\n" % self.library).encode(), result.stderr)
        self.assertEqual(os.listdir(self.library), [])

    def test_an_old_copy_where_no_marker_can_be_made_counts_as_not_installed(self):
        # The old copy's folder can't be written to: R can't move it away ("cannot remove
        # earlier installation") and corvel can't leave a marker in it. Root writes anywhere,
        # so then the run is another user's.
        runner = unprivileged_runner(self)
        sources = os.path.join(self.root, "sources")
        self.install_directly(write_package(os.path.join(sources, "old"), "corvelstuck", "0.1.0"))
        os.chmod(self.library, 0o777)
        os.chmod(os.path.join(self.library, "corvelstuck"), 0o555)
        newer = self.serve(write_package(os.path.join(sources, "new"), "corvelstuck", "0.2.0"))
        result = subprocess.run(runner + ["--url", newer.url, "-l", self.library, "corvelstuck"], env=self.env,
                                capture_output=True, stdin=subprocess.DEVNULL, timeout=600, cwd=self.root)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(b"Error: these packages were not installed: corvelstuck\n", result.stderr)
        self.assertEqual(self.version("corvelstuck"), "0.1.0")

    def test_an_update_that_fails_ends_non_zero_and_names_the_package(self):
        sources = os.path.join(self.root, "sources")
        self.install_directly(write_package(os.path.join(sources, "old"), "corvelrestore", "0.3.1"))
        newer = self.serve(write_package(os.path.join(sources, "new"), "corvelrestore", "0.3.2", code=UNPARSABLE),
                           EXAMPLE_PACKAGE)
        for extra in ([], ["corvelhello"]):
            with self.subTest(packages=extra):
                result = run_corvel(["--url", newer.url, "-l", self.library, "--update", *extra], env=self.env)
                self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
                self.assertIn(b"Error: these packages were not updated: corvelrestore\n", result.stderr)
                self.assertEqual(self.version("corvelrestore"), "0.3.1")
        self.assertTrue(self.installed("corvelhello"))
        # An update that succeeds ends with 0.
        fixed = self.serve(write_package(os.path.join(sources, "fixed"), "corvelrestore", "0.3.2"))
        result = run_corvel(["--url", fixed.url, "-l", self.library, "--update"], env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(self.version("corvelrestore"), "0.3.2")

    def test_skip_installed_does_not_skip_a_half_installed_folder(self):
        self.install_directly(EXAMPLE_PACKAGE)
        # An install that was cut short: R writes Meta/package.rds last.
        os.remove(os.path.join(self.library, "corvelhello", "Meta", "package.rds"))
        result = run_corvel(["--url", "http://127.0.0.1:1/", "-l", self.library, "--skip-installed", "corvelhello"],
                            env=self.env)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(b"Error: these packages were not installed: corvelhello\n", result.stderr)
        result = run_corvel(["--url", repository.url, "-l", self.library, "--skip-installed", "corvelhello"],
                            env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertTrue(os.path.exists(os.path.join(self.library, "corvelhello", "Meta", "package.rds")))


if __name__ == "__main__":
    unittest.main()
