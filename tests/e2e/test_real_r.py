"""corvel with the real R: installs from a local CRAN-like repository over HTTP, from local git
repositories standing in for GitHub, the remotes bootstrap, the personal library, and R's own
parser reading what r_string writes."""

import json
import os
import pwd
import random
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import EXAMPLE_PACKAGE, FIXTURES, LocalCran, StandIn, r_env, run_corvel, share_repository

share_repository(globals(), [EXAMPLE_PACKAGE, os.path.join(FIXTURES, "brokenpkg"), os.path.join(FIXTURES, "remotes")])


def r_value(expression, env):
    """What R prints for `expression`, without quotes or index."""
    result = subprocess.run(["Rscript", "-e", expression], env=env, capture_output=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError("R failed: %s" % result.stderr.decode(errors="replace"))
    return result.stdout.decode()


class RealRCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvel-r-")
        os.chmod(self.root, 0o777)
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.library = os.path.join(self.root, "lib")
        os.mkdir(self.library)
        self.env = r_env(self.root)

    def installed(self, package, library=None):
        return os.path.exists(os.path.join(library or self.library, package, "DESCRIPTION"))

    def version(self, package):
        return r_value('cat(format(packageVersion("%s", lib.loc = "%s")))' % (package, self.library), self.env)

    def install_directly(self, folder):
        """`folder`'s package installed into the library by R CMD INSTALL, without corvel."""
        subprocess.run(["R", "CMD", "INSTALL", "-l", self.library, folder], env=self.env, check=True,
                       capture_output=True)

    def markers(self, package):
        """The installed-check's markers left in `package`'s folder."""
        return [name for name in os.listdir(os.path.join(self.library, package))
                if name.startswith(".corvel-previous-copy-")]


class CranInstall(RealRCase):
    def test_installs_and_loads(self):
        result = run_corvel(["--url", repository.url, "-l", self.library, "corvelhello"], env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(result.stdout.count(b"Error"), 0)
        greeting = r_value('library(corvelhello, lib.loc = "%s"); cat(hello("corvel"))' % self.library, self.env)
        self.assertEqual(greeting, "Hello, corvel! (installed by corvel)")

    def test_failed_installs_end_non_zero(self):
        for package in ("corvelhelo", "brokenpkg"):
            with self.subTest(package=package):
                result = run_corvel(["--url", repository.url, "-l", self.library, "corvelhello", package],
                                    env=self.env)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(b"these packages were not installed: " + package.encode(), result.stderr)
                self.assertNotIn(b"Error: \"", result.stderr)  # R's failure, not ours
                self.assertFalse(self.installed(package))

    def test_a_copy_that_r_could_not_replace_counts_as_not_installed(self):
        # 0.3.1 is in the library; the repository's 0.3.2 fails to install, so R puts 0.3.1 back.
        sources = os.path.join(self.root, "sources")
        good = write_package(os.path.join(sources, "old"), "corvelrestore", "0.3.1")
        subprocess.run(["R", "CMD", "INSTALL", "-l", self.library, good], env=self.env, check=True,
                       capture_output=True)
        newer = LocalCran([write_package(os.path.join(sources, "new"), "corvelrestore", "0.3.2", code=UNPARSABLE)])
        self.addCleanup(newer.close)
        result = run_corvel(["--url", newer.url, "-l", self.library, "corvelrestore"], env=self.env)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(b"Error: these packages were not installed: corvelrestore\n", result.stderr)
        self.assertEqual(self.version("corvelrestore"), "0.3.1")
        self.assertEqual(self.markers("corvelrestore"), [])

    def test_a_reinstall_passes_and_leaves_nothing_behind(self):
        for _ in range(2):
            result = run_corvel(["--url", repository.url, "-l", self.library, "corvelhello"], env=self.env)
            self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(self.markers("corvelhello"), [])
        self.assertEqual(sorted(os.listdir(self.library)), ["corvelhello"])

    def test_a_copy_in_another_library_does_not_count(self):
        # Offline, remotes can't be installed; R's site library has a copy, but the run's
        # target, R's first library after the preamble, has none.
        env = dict(self.env, R_LIBS=self.library)
        self.assertEqual(r_value("cat(.libPaths()[1])", env), self.library)
        result = run_corvel(["--url", "http://127.0.0.1:1/", "remotes"], env=env)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(b"Error: these packages were not installed: remotes\n", result.stderr)

    def test_skip_installed_leaves_installed_packages_alone(self):
        help_text = run_corvel(["--help"]).stdout
        if b"--skip-installed" not in help_text:
            self.skipTest("this corvel has no --skip-installed")
        first = run_corvel(["--url", repository.url, "-l", self.library, "corvelhello"], env=self.env)
        self.assertEqual(first.returncode, 0, first.stderr.decode(errors="replace"))
        description = os.path.join(self.library, "corvelhello", "DESCRIPTION")
        before = os.stat(description).st_mtime_ns
        # One installed and one new package: only the new one is installed.
        result = run_corvel(["--url", repository.url, "-l", self.library, "--skip-installed", "corvelhello",
                             "remotes"], env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertTrue(self.installed("remotes"))
        self.assertEqual(os.stat(description).st_mtime_ns, before)
        # Everything installed: R installs nothing and ends with 0.
        result = run_corvel(["--url", "http://127.0.0.1:1/", "-l", self.library, "--skip-installed", "corvelhello",
                             "remotes"], env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        # Nothing from R, and the summary says so.
        self.assertRegex(result.stderr.decode(), r"^Summary:\n  corvelhello \S+ already installed\n"
                                                 r"  remotes \S+ already installed\n2 already installed in \S+ s\n$")
        self.assertEqual(os.stat(description).st_mtime_ns, before)

    def test_update_then_install(self):
        result = run_corvel(["--url", repository.url, "-l", self.library, "--update", "corvelhello"], env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertTrue(self.installed("corvelhello"))

    def test_hostile_urls_run_no_r_code(self):
        marker = os.path.join(self.root, "PWNED")
        urls = ['x"); file.create("%s"); ("' % marker, 'y\\"); file.create(\\"%s\\"); #' % marker,
                "z`file.create('%s')`" % marker]
        # Package words are names only; a URL takes any text after its host, where nothing listens.
        urls = ["http://127.0.0.1:1/" + url for url in urls]
        words = [word for url in urls for word in ("--url", url)]
        result = run_corvel([*words, "--url", repository.url, "-l", self.library, "corvelhello"], env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(marker))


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

    def serve(self, *packages):
        """A repository serving `packages` (folders), closed at the end of the test."""
        cran = LocalCran(list(packages))
        self.addCleanup(cran.close)
        return cran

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


def without_site_remotes(test, **extra):
    """`test`'s env with the site libraries, where R's own remotes lives, hidden in its root."""
    hidden = os.path.join(test.root, "empty-site")
    os.makedirs(hidden, exist_ok=True)
    env = dict(test.env, R_LIBS_SITE=hidden, **extra)
    probe = subprocess.run(["Rscript", "-e", 'quit(status = requireNamespace("remotes", quietly = TRUE))'], env=env)
    test.assertEqual(probe.returncode, 0, "remotes is still visible to R")
    return env


def unprivileged_runner(test):
    """The words that run a command as a user without root's rights over files: none unless
    this is root, else setpriv as nobody (skipping `test` without setpriv)."""
    if os.geteuid() != 0:
        return [os.environ["CORVEL"]]
    if not shutil.which("setpriv"):
        test.skipTest("setpriv is not installed")
    # The build tree may sit where the other user can't reach it; a copy in the test's
    # folder can be run.
    corvel = os.path.join(test.root, os.path.basename(os.environ["CORVEL"]))
    shutil.copy(os.environ["CORVEL"], corvel)
    os.chmod(corvel, 0o755)
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", corvel]


def write_package(root, name, version="1.0.0", imports=None, code="hello <- function() \"hello\"\n", files=None):
    """A minimal source package in root/name, as a folder; `code` is its R code, `files` maps
    further paths in the folder to their text."""
    folder = os.path.join(root, name)
    os.makedirs(os.path.join(folder, "R"))
    for path, text in (files or {}).items():
        os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
        with open(os.path.join(folder, path), "w") as out:
            out.write(text)
    with open(os.path.join(folder, "DESCRIPTION"), "w") as out:
        out.write("Package: %s\nVersion: %s\nTitle: A Test Package\nDescription: A test package.\n"
                  "Authors@R: person(\"corvel\", \"tests\", email = \"tests@example.invalid\", "
                  "role = c(\"aut\", \"cre\"))\nLicense: MIT\n" % (name, version))
        if imports:
            out.write("Imports: %s\n" % imports)
    with open(os.path.join(folder, "NAMESPACE"), "w") as out:
        out.write("export(hello)\n" if "hello" in code else "")
    with open(os.path.join(folder, "R", "code.R"), "w") as out:
        out.write(code)
    return folder


UNPARSABLE = "hello <- function( {\n  this is not R\n"


def make_git_package(root, owner, repo, package_dir):
    """A bare repository at root/owner/repo.git holding the package in package_dir."""
    work = os.path.join(root, "work-" + repo)
    shutil.copytree(package_dir, work)
    git = ["git", "-c", "user.name=corvel tests", "-c", "user.email=tests@example.invalid", "-C", work]
    subprocess.run([*git, "init", "-q"], check=True)
    subprocess.run([*git, "add", "."], check=True)
    subprocess.run([*git, "commit", "-qm", "package"], check=True)
    bare = os.path.join(root, owner, repo + ".git")
    os.makedirs(os.path.dirname(bare), exist_ok=True)
    subprocess.run(["git", "clone", "-q", "--bare", work, bare], check=True)


class GitInstall(RealRCase):
    def setUp(self):
        super().setUp()
        if not shutil.which("git"):
            self.skipTest("git is not installed")
        self.hosting = os.path.join(self.root, "hosting")
        make_git_package(self.hosting, "corvel-tests", "corvelhello", EXAMPLE_PACKAGE)
        # Every https://github.com/ URL now points into the local hosting directory.
        subprocess.run(["git", "config", "--global", "url.file://%s/.insteadOf" % self.hosting,
                        "https://github.com/"], env=self.env, check=True)

    def without_site_remotes(self, **extra):
        """self.env with the site libraries, where R's own remotes lives, hidden."""
        return without_site_remotes(self, **extra)

    def test_installs_from_github_through_remotes(self):
        result = run_corvel(["--github", "corvel-tests/corvelhello", "-l", self.library], env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        greeting = r_value('library(corvelhello, lib.loc = "%s"); cat(hello())' % self.library, self.env)
        self.assertEqual(greeting, "Hello, world! (installed by corvel)")

    def test_failed_git_installs_end_non_zero(self):
        packages = os.path.join(self.root, "packages")
        broken = write_package(packages, "brokengit", code=UNPARSABLE)
        needs = write_package(packages, "needsdep", imports="corvelabsentdep")
        make_git_package(self.hosting, "corvel-tests", "brokengit", broken)
        make_git_package(self.hosting, "corvel-tests", "needsdep", needs)
        for repo in ("brokengit", "needsdep"):
            with self.subTest(repo=repo):
                result = run_corvel(["--url", repository.url, "--github", "corvel-tests/" + repo, "-l", self.library],
                                    env=self.env)
                self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
                self.assertIn(b"Error: these packages were not installed: " + repo.encode() + b"\n", result.stderr)
                self.assertFalse(self.installed(repo))

    def test_a_git_package_counts_only_when_built_from_the_commit_its_ref_names(self):
        make_git_package(self.hosting, "corvel-tests", "corvelgit",
                         write_package(os.path.join(self.root, "packages"), "corvelgit", "0.1.0"))
        command = ["--github", "corvel-tests/corvelgit", "-l", self.library]
        # Offline, remotes can't read the DESCRIPTION at the commit from the host's web side, so
        # it installs an unchanged commit again where it would skip it; either way that passes.
        for run in ("install", "unchanged commit"):
            with self.subTest(run=run):
                result = run_corvel(command, env=self.env)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        # A new commit that fails to build: R puts the build of the first one back.
        work = os.path.join(self.hosting, "work-corvelgit")
        with open(os.path.join(work, "R", "code.R"), "w") as code:
            code.write(UNPARSABLE)
        git = ["git", "-c", "user.name=corvel tests", "-c", "user.email=tests@example.invalid", "-C", work]
        subprocess.run([*git, "commit", "-qam", "broken"], check=True)
        subprocess.run([*git, "push", "-q", os.path.join(self.hosting, "corvel-tests", "corvelgit.git"), "HEAD"],
                       check=True)
        result = run_corvel(command, env=self.env)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(b"Error: these packages were not installed: corvelgit\n", result.stderr)
        self.assertEqual(self.version("corvelgit"), "0.1.0")

    def test_dependencies_come_from_the_chosen_repositories(self):
        # corvelhello is only in the --url repository; the default one can't be reached.
        uses = write_package(os.path.join(self.root, "packages"), "usesdep", imports="corvelhello")
        make_git_package(self.hosting, "corvel-tests", "usesdep", uses)
        result = run_corvel(["--url", repository.url, "--github", "corvel-tests/usesdep", "-l", self.library],
                            env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertTrue(self.installed("usesdep"))
        self.assertTrue(self.installed("corvelhello"))

    def test_refs_and_subfolders_install_what_they_name(self):
        # main: 0.1.0 (tag v0.1.0), 0.2.0, 0.4.0; branch dev from 0.2.0 holds 0.3.0; the
        # package also sits in pkgs/inner, with its version there one higher in the patch.
        work = os.path.join(self.root, "work-versions")
        git = ["git", "-c", "user.name=corvel tests", "-c", "user.email=tests@example.invalid", "-C", work]
        os.makedirs(work)
        subprocess.run([*git, "init", "-q", "-b", "main"], check=True)

        def commit(version):
            # The package at the top and, one patch level higher, in pkgs/inner.
            staging = os.path.join(self.root, "staging-" + version)
            top = write_package(staging, "corvelversions", version)
            shutil.copytree(top, work, dirs_exist_ok=True)
            write_package(os.path.join(staging, "pkgs"), "inner", version + ".1")
            shutil.copytree(os.path.join(staging, "pkgs"), os.path.join(work, "pkgs"), dirs_exist_ok=True)
            subprocess.run([*git, "add", "-A"], check=True)
            subprocess.run([*git, "commit", "-qm", version], check=True)
            return subprocess.run([*git, "rev-parse", "HEAD"], check=True, capture_output=True, text=True).stdout.strip()

        commit("0.1.0")
        subprocess.run([*git, "tag", "v0.1.0"], check=True)
        second = commit("0.2.0")
        subprocess.run([*git, "checkout", "-q", "-b", "dev"], check=True)
        commit("0.3.0")
        subprocess.run([*git, "checkout", "-q", "main"], check=True)
        commit("0.4.0")
        bare = os.path.join(self.hosting, "corvel-tests", "versions.git")
        subprocess.run(["git", "clone", "-q", "--bare", work, bare], check=True)

        cases = [("corvel-tests/versions@v0.1.0", "corvelversions", "0.1.0"),
                 ("corvel-tests/versions@dev", "corvelversions", "0.3.0"),
                 ("corvel-tests/versions@" + second, "corvelversions", "0.2.0"),
                 ("corvel-tests/versions", "corvelversions", "0.4.0"),
                 ("corvel-tests/versions/pkgs/inner", "inner", "0.4.0.1"),
                 ("corvel-tests/versions/pkgs/inner@dev", "inner", "0.3.0.1")]
        for value, package, version in cases:
            with self.subTest(value=value):
                result = run_corvel(["--github", value, "-l", self.library], env=self.env)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                installed = r_value('cat(format(packageVersion("%s", lib.loc = "%s")))' % (package, self.library),
                                    self.env)
                self.assertEqual(installed, version)

    def test_installs_from_any_git_url(self):
        # A bare repository reached through file://, as a company server would be through
        # https:// or ssh://; its package also in a subfolder, named after the .git segment.
        nested = os.path.join(self.root, "nested")
        shutil.copytree(EXAMPLE_PACKAGE, os.path.join(nested, "pkg"))
        make_git_package(self.hosting, "team", "nested", nested)
        bare = os.path.join(self.hosting, "corvel-tests", "corvelhello.git")
        commit = subprocess.run(["git", "-C", bare, "rev-parse", "HEAD"], capture_output=True, check=True,
                                text=True).stdout.strip()
        cases = ["file://" + bare,
                 "file://%s@%s" % (bare, commit),
                 "file://%s/pkg" % os.path.join(self.hosting, "team", "nested.git"),
                 # A REPO written with its .git is not given a second one.
                 "--github corvel-tests/corvelhello.git"]
        for value in cases:
            with self.subTest(value=value):
                library = tempfile.mkdtemp(dir=self.root)
                words = value.split(" ") if value.startswith("--") else ["--git", value]
                result = run_corvel([*words, "-l", library], env=self.env)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                greeting = r_value('library(corvelhello, lib.loc = "%s"); cat(hello())' % library, self.env)
                self.assertEqual(greeting, "Hello, world! (installed by corvel)")

    def test_missing_repository_fails(self):
        result = run_corvel(["--github", "corvel-tests/absent", "-l", self.library], env=self.env)
        self.assertEqual(result.returncode, 1)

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
        self.assertTrue(self.installed("remotes"))
        with open(log) as calls:
            self.assertEqual(calls.read().splitlines(), ["https://gitlab.com/grp/proj.git", self.library, "never"])

    def test_bootstraps_remotes_from_the_url_repository_when_cran_is_out_of_reach(self):
        log = os.path.join(self.root, "remotes.log")
        profile = os.path.join(self.root, "Rprofile")
        with open(profile, "w") as out:
            out.write('options(repos = c(CRAN = "http://127.0.0.1:1/"))\n')
        env = self.without_site_remotes(CORVEL_FAKE_REMOTES_LOG=log, R_PROFILE_USER=profile)
        result = run_corvel(["--r-repos", "--url", repository.url, "-l", self.library, "--gitlab", "grp/proj"],
                            env=env)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertTrue(self.installed("remotes"))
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
        self.assertTrue(self.installed("remotes", library))
        with open(log) as calls:
            self.assertEqual(calls.read().splitlines(),
                             ["https://github.com/corvel-tests/corvelhello.git", library, "never"])
        self.assertEqual(self.planted(), [])


class MirrorShim:
    """An Rscript in front of the real one that answers the mirror-list query with a single
    mirror, our local repository over HTTPS, and hands every other run to the real R, which
    trusts that repository."""

    def __init__(self, root, cran):
        if not cran.secure_url:
            raise unittest.SkipTest("openssl is needed to serve the local mirror over HTTPS")
        self.cran = cran
        mirror_url = cran.secure_url
        self.dir = os.path.join(root, "shim-bin")
        os.mkdir(self.dir)
        path = os.path.join(self.dir, "Rscript")
        with open(path, "w") as script:
            script.write("#!/bin/sh\n"
                         "case \"$2$CORVEL_EXPRESSION\" in *getCRANmirrors*)\n"
                         "  printf 'Local mirror\\tTestland\\tLoopback\\t%%s\\n' '%s'; exit 0 ;;\n"
                         "esac\n"
                         "exec '%s' \"$@\"\n" % (mirror_url, shutil.which("Rscript")))
        os.chmod(path, 0o755)

    def env(self, env):
        return self.cran.trusting(dict(env, PATH=self.dir + os.pathsep + env["PATH"]))


class CountryPath(RealRCase):
    def test_custom_url_installs_while_the_chosen_mirror_is_unreachable(self):
        # R's own mirror list; without a terminal the first match is taken. Offline, that
        # mirror can't be reached, and the package still comes from the custom repository.
        result = run_corvel(["--country", "germany", "--url", repository.url, "-l", self.library, "corvelhello"],
                            env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[0], "Matched CRAN mirrors for 'germany':")
        self.assertTrue(any(line.startswith("Non-interactive mode: auto-selecting #1 -> ") for line in lines), lines)
        self.assertTrue(self.installed("corvelhello"))

    def test_installs_from_the_chosen_mirror(self):
        shim = MirrorShim(self.root, repository)
        result = run_corvel(["-c", " TESTLAND ", "-l", self.library, "corvelhello"], env=shim.env(self.env))
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        # R prints its own lines after ours.
        self.assertRegex(result.stdout.decode(),
                         "^Matched CRAN mirrors for ' TESTLAND ':\n"
                         "1. Testland - Loopback \\(Local mirror\\) -> %s\n" % re.escape(repository.secure_url))
        self.assertTrue(self.installed("corvelhello"))


class PersonalLibrary(RealRCase):
    def test_unwritable_first_library_creates_the_personal_one(self):
        first = r_value("cat(.libPaths()[1])", self.env)
        if os.geteuid() == 0:
            runner = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
            if not shutil.which("setpriv"):
                self.skipTest("setpriv is not installed")
            user = pwd.getpwnam("nobody")
            if os.access(first, os.W_OK) and os.stat(first).st_uid == user.pw_uid:
                self.skipTest("nobody can write %s" % first)
        elif os.access(first, os.W_OK):
            self.skipTest("this user can write R's first library %s" % first)
        else:
            runner = []
        personal = os.path.join(self.root, "personal", "R", "library")
        env = dict(self.env, R_LIBS_USER=personal, HOME=self.root)
        # The build tree may sit where the other user can't reach it; a copy here can be run.
        corvel = os.path.join(self.root, os.path.basename(os.environ["CORVEL"]))
        shutil.copy(os.environ["CORVEL"], corvel)
        os.chmod(corvel, 0o755)
        command = runner + [corvel, "--url", repository.url, "corvelhello"]
        # In a folder that the other user can enter: R goes back to its working directory after
        # each install, and the checkout may sit where that user can't go.
        result = subprocess.run(command, env=env, capture_output=True, stdin=subprocess.DEVNULL, timeout=600,
                                cwd=self.root)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertIn(("Creating personal library: %s" % personal).encode(), result.stderr)
        self.assertTrue(self.installed("corvelhello", personal))


class RStringAgainstRsParser(unittest.TestCase):
    def test_repository_urls_come_back_unchanged(self):
        root = tempfile.mkdtemp(prefix="corvel-parse-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        rng = random.Random(2026)
        alphabet = ['"', "\\", "\n", "\t", " ", "'", "`", "$", "{", "}", "#", ";", "(", ")", "é", "ß", "東",
                    "🎉", "a", "Z", "0"]
        names = ['"); system("id"); ("', "\\", "\\\"", "#", "\\n"]
        names += ["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 16))) for _ in range(200)]
        # A repository URL takes any text after its scheme.
        names = ["file:///" + name for name in names]
        standin = StandIn(root)
        result = run_corvel(["-l", "L", *[w for name in names for w in ("--url", name)], "pkg"], env=standin.env())
        self.assertEqual(result.returncode, 0, result.stderr)
        [start] = standin.calls()
        expression_file = os.path.join(root, "expression.R")
        with open(expression_file, "w", encoding="utf-8") as out:
            # These names make an expression too long for -e: it comes in the variable.
            out.write(start["expression_variable"])
        # Parse only, evaluate nothing: the repos argument of the install call is c(...) of
        # plain literals, which R reads back as texts; the default repository comes last.
        program = ('exprs <- parse(file = "%s", encoding = "UTF-8"); '
                   'install <- Find(function(e) identical(e[[1]], quote(install.packages)), exprs); '
                   'names <- head(as.character(as.list(install$repos)[-1]), -1); '
                   'writeLines(vapply(names, function(n) paste(as.integer(charToRaw(enc2utf8(n))), '
                   'collapse = ","), ""), "%s")') % (expression_file, os.path.join(root, "names.txt"))
        subprocess.run(["Rscript", "-e", program], env=r_env(root), check=True, capture_output=True)
        with open(os.path.join(root, "names.txt")) as back:
            parsed = [bytes(int(b) for b in line.split(",")) if line else b"" for line in back.read().splitlines()]
        self.assertEqual(parsed, [n.encode() for n in names])


if __name__ == "__main__":
    unittest.main()
