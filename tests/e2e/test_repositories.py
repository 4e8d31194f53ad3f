"""Where corvel installs from, with the real R: Linux binaries from a local server that plays
the binary package service (--binary), the repositories R is configured with (--r-repos), the
CRAN repository named with --cran or CORVEL_CRAN or left out, and a named library that does not
exist yet."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import BINARY_PACKAGES, EXAMPLE_PACKAGE, RealRCase, r_env, run_corvel
from harness import output_text as text

INJECTION = '"; writeLines("INJECTED", "pwned"); x <- "'


def setUpModule():
    if not harness.have_rscript():
        raise unittest.SkipTest("R is not installed")
    harness.require_binary(None)


class RepositoryCase(RealRCase):
    def setUp(self):
        super().setUp()
        self.work = os.path.join(self.root, "work")
        os.mkdir(self.work)

    def env_with(self, profile=None, **extra):
        """An environment for R in the test's folder with `extra` set and `profile` (R code) as
        the user's profile."""
        env = r_env(self.root, **extra)
        if profile is not None:
            path = os.path.join(self.root, "profile.R")
            with open(path, "w") as f:
                f.write(profile + "\n")
            env["R_PROFILE_USER"] = path
        return env

    def packages_in_library(self):
        return sorted(name for name in os.listdir(self.library) if not name.startswith("00"))


class Binaries(RepositoryCase):
    @classmethod
    def setUpClass(cls):
        # The platform that corvel picks for this machine, read off its own expression.
        probe = run_corvel(["--binary", "--print", "x"], env=dict(os.environ, CORVEL_BINARY_REPOSITORY="http://probe"))
        found = re.search(rb"http://probe/__linux__/([a-z0-9]+)/latest", probe.stdout)
        if not found:
            raise unittest.SkipTest("the binary service builds nothing for this system")
        cls.service = harness.LocalBinaryService(BINARY_PACKAGES, platform=found.group(1).decode())
        cls.addClassCleanup(cls.service.close)

    def setUp(self):
        super().setUp()
        self.traps = harness.failing_compilers(self.root)

    def binary_env(self, base, profile=None):
        return self.env_with(profile, PATH=self.traps + os.pathsep + os.environ["PATH"], CORVEL_BINARY_REPOSITORY=base)

    def test_installs_a_package_and_its_dependency_as_binaries(self):
        for name, base, profile in (
            ("the service's base URL", self.service.base_url, None),
            ("a base URL with a trailing slash", self.service.base_url + "/", None),
            ("a profile that sets its own agent", self.service.base_url, 'options(HTTPUserAgent = "my-agent/1.0")'),
        ):
            with self.subTest(name):
                shutil.rmtree(self.library)
                os.mkdir(self.library)
                result = run_corvel(["--binary", "-l", self.library, "binarytop"], env=self.binary_env(base, profile),
                                    cwd=self.work)
                self.assertEqual(result.returncode, 0, text(result))
                self.assertEqual(self.packages_in_library(), ["binarydep", "binarytop"], text(result))
                self.assertEqual(len(re.findall(r"installing \*binary\* package", text(result))), 2, text(result))
                self.assertNotIn("must not run", text(result))
                # The binaries work: binarytop calls into binarydep.
                check = subprocess.run(["Rscript", "-e", 'library(binarytop, lib.loc = c("%s", .libPaths())); '
                                        'stopifnot(quadruple(2) == 8)' % self.library],
                                       env=self.binary_env(base), capture_output=True, cwd=self.work)
                self.assertEqual(check.returncode, 0, check.stderr.decode(errors="replace"))

    def test_a_hostile_base_url_runs_nothing(self):
        result = run_corvel(["--binary", "-l", self.library, "binarytop"],
                            env=self.binary_env("http://127.0.0.1:1/x" + INJECTION), cwd=self.work)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(os.listdir(self.work), [])


class ConfiguredRepositories(RepositoryCase):
    @classmethod
    def setUpClass(cls):
        cls.repository = harness.LocalCran([EXAMPLE_PACKAGE])
        cls.addClassCleanup(cls.repository.close)

    def test_installs_from_the_repository_that_r_is_configured_with(self):
        profile = 'options(repos = c(CRAN = "%s"))' % self.repository.url
        result = run_corvel(["--r-repos", "-l", self.library, "corvelhello"], env=self.env_with(profile))
        self.assertEqual(result.returncode, 0, text(result))
        self.assertEqual(self.packages_in_library(), ["corvelhello"])
        # The default repository is never asked.
        self.assertNotIn(harness.DEFAULT_REPOSITORY, text(result))

    def test_the_placeholder_or_nothing_becomes_the_default_repository(self):
        for name, profile in (("placeholder", 'options(repos = c(CRAN = "@CRAN@"))'),
                              ("empty", "options(repos = character())")):
            with self.subTest(name):
                # Offline, R names the repository it could not reach.
                result = run_corvel(["--r-repos", "-l", self.library, "nosuchpkg"],
                                    env=self.env_with(profile, https_proxy="http://127.0.0.1:9"))
                self.assertEqual(result.returncode, 1, text(result))
                self.assertIn(harness.DEFAULT_REPOSITORY.rstrip("/") + "/src/contrib", text(result))
                self.assertNotIn("@CRAN@", text(result))


class CranRepository(RepositoryCase):
    """--cran and CORVEL_CRAN in place of the default repository, and none of it at all."""

    @classmethod
    def setUpClass(cls):
        cls.repository = harness.LocalCran([EXAMPLE_PACKAGE])
        cls.addClassCleanup(cls.repository.close)

    def offline_env(self, profile=None, **extra):
        # Any download from elsewhere goes to a closed port and fails at once, and R says so.
        return self.env_with(profile, http_proxy="http://127.0.0.1:9", https_proxy="http://127.0.0.1:9", **extra)

    def test_the_named_repository_is_the_only_one_asked(self):
        url = self.repository.url
        cases = [
            ("--cran", ["--cran", url], {}),
            ("the variable", [], {"CORVEL_CRAN": url}),
            ("--cran over the variable", ["--cran=" + url], {"CORVEL_CRAN": "http://127.0.0.1:9/"}),
            ("none, with --url", ["--cran", "none", "--url", url], {}),
            ("the variable's none, with --url", ["--url", url], {"CORVEL_CRAN": "none"}),
        ]
        for name, words, variables in cases:
            with self.subTest(name):
                shutil.rmtree(self.library)
                os.mkdir(self.library)
                # The proxy is for everything but the local repository.
                env = self.offline_env(no_proxy="127.0.0.1", **variables)
                result = run_corvel([*words, "-l", self.library, "corvelhello"], env=env)
                self.assertEqual(result.returncode, 0, text(result))
                self.assertEqual(self.packages_in_library(), ["corvelhello"])
                self.assertNotIn("unable to access index", text(result))
                self.assertNotIn(harness.DEFAULT_REPOSITORY, text(result))

    def test_none_with_r_repos_drops_the_placeholder(self):
        profile = 'options(repos = c(CRAN = "@CRAN@", mine = "%s"))' % self.repository.url
        result = run_corvel(["--r-repos", "--cran", "none", "-l", self.library, "corvelhello"],
                            env=self.offline_env(profile, no_proxy="127.0.0.1"))
        self.assertEqual(result.returncode, 0, text(result))
        self.assertEqual(self.packages_in_library(), ["corvelhello"])
        self.assertNotIn("unable to access index", text(result))


class LocalBioconductor:
    """A Bioconductor mirror on 127.0.0.1, over HTTP at `url`: for `release`, the software
    repository (<mirror>/packages/<release>/bioc) serves `package_dirs`, and the annotation,
    experiment, workflow and book repositories that remotes lists beside it are there, empty."""

    REPOSITORIES = ("bioc", "data/annotation", "data/experiment", "workflows", "books")

    def __init__(self, package_dirs, release):
        self.root = tempfile.mkdtemp(prefix="corvel-bioc-")
        os.chmod(self.root, 0o755)
        for repository in self.REPOSITORIES:
            contrib = os.path.join(self.root, "packages", release, repository, "src", "contrib")
            os.makedirs(contrib)
            if repository == "bioc":
                for package_dir in package_dirs:
                    harness.build_source_package(package_dir, contrib)
            harness._index_and_open(contrib, self.root)
        self.server = harness._serve(self.root)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]

    def repositories(self, release, mirror=None):
        """The repositories of `release` on this mirror, or on `mirror`, as remotes lists them."""
        return ["%s/packages/%s/%s" % (mirror or self.url, release, r) for r in self.REPOSITORIES]

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.root, ignore_errors=True)


class LockfileBioconductor(RepositoryCase):
    """A lockfile with packages from CRAN (one at a version that no repository has) and one from
    Bioconductor, with bioconductor.org out of reach: the lockfile's own release picks the
    Bioconductor repositories, and when they are out of reach too the Bioconductor package fails
    for that and the others are installed or fail for their own reasons."""

    RELEASE = "3.18"
    # Nothing answers here.
    CLOSED = "http://127.0.0.1:1"

    @classmethod
    def setUpClass(cls):
        cls.sources = tempfile.mkdtemp(prefix="corvel-lock-sources-")
        cls.addClassCleanup(shutil.rmtree, cls.sources, ignore_errors=True)
        cls.cran = harness.LocalCran([harness.write_package(cls.sources, "corvelcran", "1.0.0")])
        cls.addClassCleanup(cls.cran.close)
        bioc_package = os.path.join(cls.sources, "bioc")
        cls.bioc = LocalBioconductor([harness.write_package(bioc_package, "corvelbioc", "1.0.0")], cls.RELEASE)
        cls.addClassCleanup(cls.bioc.close)

    def restore(self, mirror, release):
        """A run of a lockfile that records `release` (None: no release), with `mirror` as
        R's BioC_mirror and every other address but 127.0.0.1 out of reach; its result and report."""
        lockfile = {"R": {"Version": "4.2.2", "Repositories": [{"Name": "CRAN", "URL": self.cran.url}]},
                    "Packages": {
                        "corvelcran": {"Package": "corvelcran", "Version": "1.0.0", "Source": "Repository"},
                        "corvelbioc": {"Package": "corvelbioc", "Version": "1.0.0", "Source": "Bioconductor"},
                        "corvelgone": {"Package": "corvelgone", "Version": "9.9.9", "Source": "Repository"}}}
        if release:
            lockfile["Bioconductor"] = {"Version": release}
        path = os.path.join(self.work, "renv.lock")
        with open(path, "w") as f:
            json.dump(lockfile, f)
        report = os.path.join(self.work, "report.json")
        env = self.env_with('options(BioC_mirror = "%s")' % mirror, http_proxy="http://127.0.0.1:9",
                            https_proxy="http://127.0.0.1:9", no_proxy="127.0.0.1")
        env.pop("R_BIOC_VERSION", None)
        result = run_corvel(["--lockfile", path, "-l", self.library, "--report", report], env=env, cwd=self.work)
        with open(report, encoding="utf-8") as f:
            return result, json.load(f)

    def test_the_lockfiles_release_picks_the_mirrors_repositories(self):
        result, report = self.restore(self.bioc.url, self.RELEASE)
        self.assertEqual(result.returncode, 1, text(result))
        self.assertEqual(self.packages_in_library(), ["corvelbioc", "corvelcran"])
        self.assertEqual([(p["name"], p["status"], p["reason"]) for p in report["packages"]],
                         [("corvelbioc", "installed", None), ("corvelcran", "installed", None),
                          ("corvelgone", "failed", "version_not_found")])
        self.assertEqual(report["repositories"], [*self.bioc.repositories(self.RELEASE), self.cran.url])

    def test_out_of_reach_only_the_bioconductor_package_fails(self):
        # Bioconductor's mirror out of reach, or bioconductor.org, which remotes asks for the
        # release when the lockfile records none.
        cases = [("the mirror", self.CLOSED, self.RELEASE, self.bioc.repositories(self.RELEASE, self.CLOSED),
                  "Bioconductor's repositories could not be reached: " + ", ".join(
                      self.bioc.repositories(self.RELEASE, self.CLOSED))),
                 ("bioconductor.org", self.bioc.url, None, [],
                  "Bioconductor could not be asked which release to use (R_BIOC_VERSION names one)")]
        for name, mirror, release, unreached, why in cases:
            with self.subTest(name):
                shutil.rmtree(self.library)
                os.mkdir(self.library)
                result, report = self.restore(mirror, release)
                self.assertEqual(result.returncode, 1, text(result))
                self.assertEqual(self.packages_in_library(), ["corvelcran"], text(result))
                rows = [(p["requested_as"], p["status"], p["reason"], p["packages"]) for p in report["packages"]]
                self.assertEqual(rows, [("corvelbioc@1.0.0", "failed", "bioc_unreachable", unreached),
                                        ("corvelcran@1.0.0", "installed", None, []),
                                        ("corvelgone@9.9.9", "failed", "version_not_found", ["9.9.9"])])
                self.assertEqual(report["exit_status"], 1)
                self.assertIn("  corvelbioc failed: %s (from corvelbioc@1.0.0)\n" % why, result.stderr.decode())
                self.assertTrue(result.stderr.decode().rstrip("\n").endswith(
                    "Error: these packages were not installed: corvelbioc@1.0.0, corvelgone@9.9.9\nExecution halted"),
                    text(result))


class NewLibrary(RepositoryCase):
    @classmethod
    def setUpClass(cls):
        cls.repository = harness.LocalCran([EXAMPLE_PACKAGE])
        cls.addClassCleanup(cls.repository.close)

    def test_a_missing_library_is_created_with_its_parents(self):
        for name, library in (("two levels", os.path.join(self.root, "new", "rlib")),
                              ("awkward name", os.path.join(self.root, "bibliothèque~1", "x y"))):
            with self.subTest(name):
                result = run_corvel(["--url", self.repository.url, "-l", library, "corvelhello"], env=self.env)
                self.assertEqual(result.returncode, 0, text(result))
                self.assertIn("Creating library: " + library, result.stderr.decode())
                self.assertTrue(os.path.exists(os.path.join(library, "corvelhello", "DESCRIPTION")))

    def test_the_readmes_first_example_works_on_a_fresh_home(self):
        # corvel -l ~/rlib ..., as a shell expands it, where ~/rlib does not exist yet.
        env = self.env_with(CORVEL=harness.CORVEL, REPO=self.repository.url)
        result = subprocess.run(["sh", "-c", '"$CORVEL" --url "$REPO" -l ~/rlib corvelhello'], env=env,
                                capture_output=True, timeout=600)
        self.assertEqual(result.returncode, 0, text(result))
        self.assertTrue(os.path.exists(os.path.join(env["HOME"], "rlib", "corvelhello", "DESCRIPTION")))

    def test_a_library_that_cannot_be_created_ends_with_1(self):
        blocker = os.path.join(self.root, "a-file")
        with open(blocker, "w") as f:
            f.write("in the way\n")
        result = run_corvel(["--url", self.repository.url, "-l", os.path.join(blocker, "rlib"), "corvelhello"],
                            env=self.env)
        self.assertEqual(result.returncode, 1, text(result))
        self.assertIn("cannot create library", text(result))


if __name__ == "__main__":
    unittest.main()
