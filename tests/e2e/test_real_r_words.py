"""corvel with the real R for what users type beside package names: versions asked for with
NAME@VERSION (the repository's current one, or one from its archive), local package files and
folders, and remotes set up from the --url repository."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import LocalCran, have_rscript, r_env, require_binary, run_corvel
from test_real_r import r_value, write_package

repository = None
sources = None


def setUpModule():
    global repository, sources
    if not have_rscript():
        raise unittest.SkipTest("R is not installed")
    require_binary(None)
    sources = tempfile.mkdtemp(prefix="corvel-words-sources-")
    repository = LocalCran(
        [write_package(os.path.join(sources, "current"), "corvelpinned", "2.0.0"),
         write_package(sources, "corvelbase", "1.0.0")],
        archived=[write_package(os.path.join(sources, "old"), "corvelpinned", "1.0.0"),
                  write_package(os.path.join(sources, "older"), "corvelpinned", "0.5.0")])


def tearDownModule():
    if repository:
        repository.close()
    if sources:
        shutil.rmtree(sources, ignore_errors=True)


class WordsCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvel-words-")
        os.chmod(self.root, 0o777)
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.library = os.path.join(self.root, "lib")
        os.mkdir(self.library)
        # CRAN is out of reach: everything comes from the local repository.
        profile = os.path.join(self.root, "Rprofile")
        with open(profile, "w") as out:
            out.write('options(repos = c(CRAN = "http://127.0.0.1:1/"))\n')
        self.env = r_env(self.root, R_PROFILE_USER=profile)

    def run_corvel(self, *args, **kwargs):
        return run_corvel(["--r-repos", "--url", repository.url, "-l", self.library, *args],
                          env=kwargs.pop("env", self.env), **kwargs)

    def version(self, package):
        return r_value('cat(format(packageVersion("%s", lib.loc = "%s")))' % (package, self.library), self.env)


class VersionsAskedFor(WordsCase):
    def test_each_pin_installs_exactly_its_version(self):
        cases = [("current", "corvelpinned@2.0.0", 0, "2.0.0"),
                 ("archived", "corvelpinned@1.0.0", 0, "1.0.0"),
                 ("another archived over it", "corvelpinned@0.5.0", 0, "0.5.0"),
                 ("nowhere", "corvelpinned@9.9.9", 1, "0.5.0")]
        for name, word, status, version in cases:
            with self.subTest(name):
                result = self.run_corvel(word)
                self.assertEqual(result.returncode, status, result.stderr.decode(errors="replace"))
                self.assertEqual(self.version("corvelpinned"), version)
                if status:
                    self.assertIn(b"Error: these packages were not installed: corvelpinned@9.9.9 (0.5.0 is installed)\n",
                                  result.stderr)

    def test_a_pin_already_installed_is_left_alone(self):
        self.assertEqual(self.run_corvel("corvelpinned@1.0.0").returncode, 0)
        description = os.path.join(self.library, "corvelpinned", "DESCRIPTION")
        before = os.stat(description).st_mtime_ns
        result = self.run_corvel("corvelpinned@1.0-0", "corvelbase")
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(os.stat(description).st_mtime_ns, before)
        self.assertEqual(self.version("corvelbase"), "1.0.0")


class LocalPackages(WordsCase):
    def test_a_tarball_and_a_folder_install_with_their_dependency_from_the_repository(self):
        folder = write_package(os.path.join(self.root, "here"), "corvellocal", "0.1.0", imports="corvelbase")
        built = os.path.join(self.root, "built")
        os.mkdir(built)
        subprocess.run(["R", "CMD", "build", folder], cwd=built, check=True, capture_output=True, env=self.env)
        tarball = os.path.join(built, "corvellocal_0.1.0.tar.gz")
        for path in (tarball, folder):
            with self.subTest(path=path):
                shutil.rmtree(self.library)
                os.mkdir(self.library)
                result = self.run_corvel(path)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                self.assertEqual(self.version("corvellocal"), "0.1.0")
                self.assertEqual(self.version("corvelbase"), "1.0.0")

    def test_a_local_package_that_fails_ends_with_1_naming_it(self):
        folder = write_package(os.path.join(self.root, "here"), "corvelbroken", "0.1.0",
                               code="hello <- function( {\n")
        result = self.run_corvel(folder)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(("Error: these packages were not installed: %s\n" % folder).encode(), result.stderr)


class RemotesSetUp(WordsCase):
    def without_site_remotes(self):
        hidden = os.path.join(self.root, "empty-site")
        os.makedirs(hidden, exist_ok=True)
        env = dict(self.env, R_LIBS_SITE=hidden)
        probe = subprocess.run(["Rscript", "-e", 'quit(status = requireNamespace("remotes", quietly = TRUE))'],
                               env=env)
        self.assertEqual(probe.returncode, 0, "remotes is still visible to R")
        return env

    def test_remotes_missing_everywhere_ends_with_what_to_do(self):
        folder = write_package(os.path.join(self.root, "here"), "corvellocal", "0.1.0")
        result = self.run_corvel(folder, env=self.without_site_remotes())
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(b"Error: the R package remotes is not installed and could not be installed\n"
                      b"hint: install it with your system's packages (r-cran-remotes on Debian and Ubuntu), "
                      b"or serve it from a repository named with --url\n", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.library, "corvellocal")))
