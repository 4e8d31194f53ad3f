"""Where corvel installs from, with the real R: Linux binaries from a local server that plays
the binary package service (--binary), the repositories R is configured with (--r-repos), the
CRAN repository named with --cran or CORVEL_CRAN or left out, and a named library that does not
exist yet."""

import io
import json
import os
import re
import shutil
import subprocess
import tarfile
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
    """--binary against a local server that plays the binary service: every package file is
    fetched at once, binaries are unpacked in the run's own R (no R CMD INSTALL, whose
    "installing *binary* package" line would show), and the download cache (XDG_CACHE_HOME in
    the test's folder) keeps the files and the index for later runs."""

    @classmethod
    def setUpClass(cls):
        # The platform that corvel picks for this machine, read off its own expression.
        probe = run_corvel(["--binary", "--print", "xx"], env=dict(os.environ, CORVEL_BINARY_REPOSITORY="http://probe"))
        found = re.search(rb"http://probe/__linux__/([a-z0-9]+)/latest", probe.stdout)
        if not found:
            raise unittest.SkipTest("the binary service builds nothing for this system")
        cls.platform = found.group(1).decode()
        cls.service = harness.LocalBinaryService(BINARY_PACKAGES, platform=cls.platform)
        cls.addClassCleanup(cls.service.close)

    def setUp(self):
        super().setUp()
        self.traps = harness.failing_compilers(self.root)
        self.cache = os.path.join(self.root, "cache", "corvel")
        self.service.requests.clear()
        self.service.on_request = None

    def binary_env(self, base=None, profile=None):
        return self.env_with(profile, PATH=self.traps + os.pathsep + os.environ["PATH"],
                             CORVEL_BINARY_REPOSITORY=base or self.service.base_url,
                             XDG_CACHE_HOME=os.path.join(self.root, "cache"))

    def install(self, *args, library=None, base=None):
        return run_corvel(["--binary", "-l", library or self.library, *args, "binarytop"],
                          env=self.binary_env(base), cwd=self.work)

    def assert_loads(self, library=None):
        """binarytop works from `library`: it calls into binarydep, which has compiled code."""
        check = subprocess.run(["Rscript", "-e", 'library(binarytop, lib.loc = c("%s", .libPaths())); '
                                'stopifnot(quadruple(2) == 8)' % (library or self.library)],
                               env=self.binary_env(), capture_output=True, cwd=self.work)
        self.assertEqual(check.returncode, 0, check.stderr.decode(errors="replace"))

    def package_requests(self):
        return sorted(path.rsplit("/", 1)[1] for path, _ in self.service.requests if path.endswith(".tar.gz"))

    def cached_files(self):
        found = []
        for folder, _, names in os.walk(self.cache):
            found += [name for name in names]
        return sorted(found)

    def test_installs_a_package_and_its_dependency_as_binaries(self):
        for name, base, profile, args in (
            ("the service's base URL", self.service.base_url, None, []),
            ("a base URL with a trailing slash", self.service.base_url + "/", None, []),
            ("a profile that sets its own agent", self.service.base_url, 'options(HTTPUserAgent = "my-agent/1.0")', []),
            ("one at a time", self.service.base_url, None, ["-j", "1"]),
            ("without the cache", self.service.base_url, None, ["--no-cache"]),
        ):
            with self.subTest(name):
                shutil.rmtree(self.library)
                os.mkdir(self.library)
                shutil.rmtree(self.cache, ignore_errors=True)
                result = run_corvel(["--binary", "-l", self.library, *args, "binarytop"],
                                    env=self.binary_env(base, profile), cwd=self.work)
                self.assertEqual(result.returncode, 0, text(result))
                self.assertEqual(self.packages_in_library(), ["binarydep", "binarytop"], text(result))
                self.assertNotIn("installing *binary* package", text(result))
                self.assertNotIn("must not run", text(result))
                self.assertIn("Installing 2 packages (", text(result))
                self.assertRegex(text(result), r"\[1/2\] binarydep 1\.0\.0\n\[2/2\] binarytop 1\.0\.0\n")
                self.assert_loads()

    def test_fetches_every_file_before_installing_any(self):
        installed_when_asked = []
        self.service.on_request = lambda path: path.endswith(".tar.gz") and installed_when_asked.append(
            self.packages_in_library())
        result = self.install()
        self.assertEqual(result.returncode, 0, text(result))
        self.assertEqual(self.package_requests(), ["binarydep_1.0.0.tar.gz", "binarytop_1.0.0.tar.gz"])
        self.assertEqual(installed_when_asked, [[], []])
        self.assertIn("Downloading 2 package files at once", text(result))

    def test_a_source_package_among_binaries_goes_through_r_cmd_install(self):
        cran = self.serve(EXAMPLE_PACKAGE)
        result = run_corvel(["--binary", "--url", cran.url, "-l", self.library, "corvelhello", "binarytop"],
                            env=self.binary_env(), cwd=self.work)
        self.assertEqual(result.returncode, 0, text(result))
        self.assertEqual(self.packages_in_library(), ["binarydep", "binarytop", "corvelhello"])
        self.assertIn("installing *source* package", text(result))
        self.assertEqual(text(result).count("installing *"), 1, text(result))

    def change_binary(self, package, edit):
        """Replaces the binary of `package` by one whose DESCRIPTION `edit` (a function of its
        text) changed, and reindexes; the test's end puts the original back."""
        path = os.path.join(self.service.binary_contrib, package + "_1.0.0.tar.gz")
        with open(path, "rb") as f:
            original = f.read()

        def restore():
            with open(path, "wb") as f:
                f.write(original)
            self.service.reindex()

        self.addCleanup(restore)
        changed = io.BytesIO()
        with tarfile.open(fileobj=io.BytesIO(original)) as source, tarfile.open(fileobj=changed, mode="w:gz") as out:
            for member in source.getmembers():
                data = source.extractfile(member).read() if member.isfile() else None
                if member.name == package + "/DESCRIPTION":
                    data = edit(data.decode()).encode()
                    member.size = len(data)
                out.addfile(member, io.BytesIO(data) if data is not None else None)
        with open(path, "wb") as f:
            f.write(changed.getvalue())
        self.service.reindex()

    def test_a_binary_built_for_another_r_is_refused(self):
        self.change_binary("binarydep", lambda d: re.sub(r"(?m)^Built: .*$", "Built: R 3.6.0; x86_64-pc-linux-gnu; "
                                                         "2020-01-01 00:00:00 UTC; unix", d))
        result = self.install()
        self.assertEqual(result.returncode, 1, text(result))
        self.assertIn("binarydep failed: built for R 3.6.0", text(result))
        self.assertIn("binarytop skipped: its dependency binarydep failed", text(result))
        self.assertIn("these packages were not installed: binarytop", text(result))
        self.assertEqual(os.listdir(self.library), [])

    def test_a_file_that_the_index_does_not_name_goes_to_install_packages(self):
        # The index names other bytes than the server sends: corvel keeps nothing and leaves the
        # install to R, which fetches and installs as it always does.
        path = os.path.join(self.service.binary_contrib, "PACKAGES")
        self.addCleanup(self.service.reindex)
        with open(path) as f:
            index = f.read()
        index = re.sub(r"(Package: binarydep\n(?:[^\n]+\n)*?MD5sum: )[0-9a-f]+", r"\g<1>" + "0" * 32, index)
        with open(path, "w") as f:
            f.write(index)
        for other in ("PACKAGES.gz", "PACKAGES.rds"):
            os.unlink(os.path.join(self.service.binary_contrib, other))
        result = self.install()
        self.assertEqual(result.returncode, 0, text(result))
        self.assertIn("its MD5 sum differs); installing with install.packages instead", text(result))
        self.assertEqual(self.packages_in_library(), ["binarydep", "binarytop"])
        self.assertEqual([name for name in self.cached_files() if name.endswith(".tar.gz") or ".part" in name], [])

    def test_the_cache_serves_a_second_run_with_the_repository_out_of_reach(self):
        service = harness.LocalBinaryService(BINARY_PACKAGES, platform=self.platform)
        first = self.install(base=service.base_url)
        service.close()
        self.assertEqual(first.returncode, 0, text(first))
        other = os.path.join(self.root, "other-lib")
        for name, library, installed in (("a fresh library", other, "Installing 2 packages"),
                                         ("over the copy there", self.library, "Installing 1 package")):
            with self.subTest(name):
                result = self.install(library=library, base=service.base_url)
                self.assertEqual(result.returncode, 0, text(result))
                self.assertIn("using its index kept on", text(result))
                self.assertIn(installed, text(result))
                self.assertIn("from the cache", text(result))
                # A new copy, not the one that was there: the installed-check tells them apart.
                self.assertIn("binarytop 1.0.0 installed in", text(result))
                self.assert_loads(library)

    def test_no_cache_leaves_the_cache_alone(self):
        result = self.install("--no-cache")
        self.assertEqual(result.returncode, 0, text(result))
        self.assertFalse(os.path.exists(self.cache))
        self.assertEqual(self.install(library=os.path.join(self.root, "lib2")).returncode, 0)

        def state():
            return sorted((folder, name, os.stat(os.path.join(folder, name)).st_mtime_ns)
                          for folder, _, names in os.walk(self.cache) for name in names)

        before = state()
        self.service.requests.clear()
        result = self.install("--no-cache", library=os.path.join(self.root, "lib3"))
        self.assertEqual(result.returncode, 0, text(result))
        self.assertEqual(state(), before)
        self.assertEqual(self.package_requests(), ["binarydep_1.0.0.tar.gz", "binarytop_1.0.0.tar.gz"])

    def test_two_runs_at_once_share_the_cache(self):
        libraries = [os.path.join(self.root, "lib-%d" % i) for i in range(2)]
        runs = [subprocess.Popen([harness.CORVEL, "--binary", "-l", library, "binarytop"], env=self.binary_env(),
                                 cwd=self.work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT) for library in libraries]
        for run, library in zip(runs, libraries):
            output = run.communicate(timeout=600)[0].decode(errors="replace")
            self.assertEqual(run.returncode, 0, output)
            self.assert_loads(library)
        files = self.cached_files()
        self.assertEqual(sorted(name.split("-", 1)[1] for name in files if name.endswith(".tar.gz")),
                         ["binarydep_1.0.0.tar.gz", "binarytop_1.0.0.tar.gz"], files)
        self.assertFalse([name for name in files if name.startswith(".part")], files)

    def test_two_runs_at_once_into_one_library_leave_it_whole(self):
        library = os.path.join(self.root, "shared-lib")
        runs = [subprocess.Popen([harness.CORVEL, "--binary", "-l", library, "binarytop"], env=self.binary_env(),
                                 cwd=self.work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT) for _ in range(2)]
        outputs = [run.communicate(timeout=600)[0].decode(errors="replace") for run in runs]
        # A run that found the other's lock fails and says so; none fails quietly or claims what
        # it did not do, and the library ends whole, with no lock left.
        for run, output in zip(runs, outputs):
            self.assertIn(run.returncode, (0, 1), output)
            if run.returncode == 1:
                self.assertIn("another install is using it", output)
        self.assert_loads(library)
        self.assertFalse([name for name in os.listdir(library) if name.startswith("00LOCK")], os.listdir(library))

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
