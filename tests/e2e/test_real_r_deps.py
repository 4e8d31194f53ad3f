"""corvel with the real R for a project's dependencies (--deps) and Bioconductor (--bioc):
installs from a local CRAN-like repository over HTTP, from a local git repository named in
Remotes, and from a local server standing in for a Bioconductor mirror."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import (LocalCran, RealRCase, have_rscript, make_git_package, r_value, require_binary, run_corvel,
                     write_package)

# The Bioconductor release that the tests name through R_BIOC_VERSION, so that remotes never
# asks bioconductor.org which one matches the running R.
BIOC_VERSION = "3.16"

repository = None
bioc = None
sources = None


def setUpModule():
    global repository, bioc, sources
    if not have_rscript():
        raise unittest.SkipTest("R is not installed")
    require_binary(None)
    sources = tempfile.mkdtemp(prefix="corvel-deps-sources-")
    repository = LocalCran([write_package(sources, "corveldepa", "1.2.0"),
                            write_package(sources, "corveldepb", "1.0.0"),
                            write_package(sources, "corvelsuggested", "1.0.0")])
    bioc = LocalCran([write_package(sources, "corvelbiocpkg", "1.0.0")])
    # A Bioconductor mirror keeps its software repository at <mirror>/packages/<version>/bioc.
    release = os.path.join(bioc.root, "packages", BIOC_VERSION)
    os.makedirs(release)
    os.symlink(bioc.root, os.path.join(release, "bioc"))


def tearDownModule():
    for server in (repository, bioc):
        if server:
            server.close()
    if sources:
        shutil.rmtree(sources, ignore_errors=True)


def write_project(folder, **fields):
    """A project folder whose DESCRIPTION has `fields` (Imports=..., Remotes=...) after its own."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "DESCRIPTION"), "w") as out:
        out.write("Package: corvelproject\nVersion: 0.0.1\nTitle: A Project\nDescription: A project.\nLicense: MIT\n")
        for name, value in fields.items():
            out.write("%s: %s\n" % (name.replace("_", "@"), value))
    return folder


class DepsCase(RealRCase):
    def run_ok(self, args, **kwargs):
        result = run_corvel(args, env=kwargs.pop("env", self.env), **kwargs)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result

    def planted(self):
        return [name for _, _, names in os.walk(self.root) for name in names if name.startswith("PWNED")]


class ProjectDependencies(DepsCase):
    def setUp(self):
        super().setUp()
        if not shutil.which("git"):
            self.skipTest("git is not installed")
        gitdep = write_package(os.path.join(self.root, "packages"), "corvelgitdep", "2.0.0")
        self.hosting = os.path.join(self.root, "hosting")
        make_git_package(self.hosting, "corvel-tests", "corvelgitdep", gitdep)
        self.remote = "git::file://%s/corvel-tests/corvelgitdep.git" % self.hosting

    def test_installs_what_description_declares_and_suggests_on_request(self):
        project = write_project(os.path.join(self.root, "project"),
                                Depends="R (>= 3.5.0), methods",
                                Imports="corveldepa (>= 1.1.0),\n    corveldepb, stats, corvelgitdep (>= 2.0)",
                                Suggests="corvelsuggested", Remotes=self.remote)
        self.run_ok(["--url", repository.url, "--deps", project, "-l", self.library])
        for package in ("corveldepa", "corveldepb", "corvelgitdep"):
            self.assertTrue(self.installed(package), package)
        self.assertFalse(self.installed("corvelsuggested"))
        self.assertFalse(self.installed("corvelproject"))
        self.assertEqual(r_value('cat(format(packageVersion("corvelgitdep", lib.loc = "%s")))' % self.library,
                                 self.env), "2.0.0")

        # Now from inside the project, with a package name beside it: what is installed stays.
        description = os.path.join(self.library, "corveldepa", "DESCRIPTION")
        before = os.stat(description).st_mtime_ns
        self.run_ok(["--url", repository.url, "--deps", ".", "--suggests", "-l", self.library, "corveldepb"],
                    cwd=project)
        self.assertTrue(self.installed("corvelsuggested"))
        self.assertEqual(os.stat(description).st_mtime_ns, before)

    def test_a_missing_or_too_old_dependency_ends_with_1_naming_it(self):
        cases = [("corveldepa, corvelabsent", b"corvelabsent"),
                 ("corveldepa (>= 9.0)", b"corveldepa (>= 9.0)"),
                 ("corvelgitdep (> 2.0.0)", b"corvelgitdep (> 2.0.0)")]
        for imports, named in cases:
            with self.subTest(imports=imports):
                project = write_project(os.path.join(self.root, "project-" + str(len(imports))), Imports=imports,
                                        Remotes=self.remote)
                result = run_corvel(["--url", repository.url, "--deps", project, "-l", self.library], env=self.env)
                self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
                self.assertIn(b"Error: these dependencies were not installed: " + named + b"\n", result.stderr)

    def test_an_installed_dependency_older_than_required_is_upgraded_and_only_it(self):
        for package, version in (("corveldepa", "0.9.0"), ("corveldepb", "1.0.0")):
            subprocess.run(["R", "CMD", "INSTALL", "-l", self.library,
                            write_package(os.path.join(self.root, "old-" + package), package, version)],
                           env=self.env, check=True, capture_output=True)
        untouched = os.stat(os.path.join(self.library, "corveldepb", "DESCRIPTION")).st_mtime_ns
        project = write_project(os.path.join(self.root, "project"), Imports="corveldepa (>= 1.0), corveldepb")
        self.run_ok(["--url", repository.url, "--deps", project, "-l", self.library])
        self.assertEqual(r_value('cat(format(packageVersion("corveldepa", lib.loc = "%s")))' % self.library,
                                 self.env), "1.2.0")
        self.assertEqual(os.stat(os.path.join(self.library, "corveldepb", "DESCRIPTION")).st_mtime_ns, untouched)

    def test_a_hostile_project_folder_reaches_r_unchanged(self):
        # Folder names can't hold a slash, so the markers land in whatever folder a shell runs in.
        name = "proj $(touch PWNED1) ; `touch PWNED2` 'q\" ~+~ *[a]? \\x ~n~"
        project = write_project(os.path.join(self.root, name), Imports="corveldepb")
        self.run_ok(["--url", repository.url, "--deps", name, "-l", self.library], cwd=self.root)
        self.assertTrue(self.installed("corveldepb"))
        self.assertTrue(os.path.isdir(project))
        self.assertEqual(self.planted(), [])


class TwoBounds(DepsCase):
    """A dependency named with a lower and an upper bound, in one field or in two: the version
    installed meets both."""

    def test_the_version_installed_meets_every_bound(self):
        sources = os.path.join(self.root, "bounded")
        cran = LocalCran([write_package(sources, "corvelbound", "2.0.0")],
                         archived=[write_package(os.path.join(sources, "1.0"), "corvelbound", "1.0.0"),
                                   write_package(os.path.join(sources, "1.5"), "corvelbound", "1.5.0")])
        self.addCleanup(cran.close)
        old = write_package(os.path.join(self.root, "old"), "corvelbound", "1.0.0")
        # The project's fields, whether 1.0.0 is installed first, and the version wanted after.
        cases = [
            ({"Imports": "corvelbound (>= 1.2), corvelbound (<= 1.6)"}, True, "1.5.0"),
            ({"Imports": "corvelbound (>= 1.2), corvelbound (<= 1.6)"}, False, "1.5.0"),
            ({"Depends": "corvelbound (>= 1.2)", "Imports": "corvelbound (< 2.0)"}, True, "1.5.0"),
            ({"Imports": "corvelbound (<= 1.6),\n    corvelbound (> 1.0)"}, False, "1.5.0"),
            ({"Imports": "corvelbound (>= 1.2), corvelbound (<= 2.0)"}, True, "2.0.0"),
        ]
        for number, (fields, installed, wanted) in enumerate(cases):
            with self.subTest(fields=fields, installed=installed):
                shutil.rmtree(self.library)
                os.mkdir(self.library)
                if installed:
                    self.install_directly(old)
                project = write_project(os.path.join(self.root, "project%d" % number), **fields)
                result = self.run_ok(["--url", cran.url, "--deps", project, "-l", self.library])
                self.assertEqual(self.version("corvelbound"), wanted, result.stderr.decode(errors="replace"))


class BadProjects(DepsCase):
    def test_a_folder_without_a_readable_description_is_one_error(self):
        empty = os.path.join(self.root, "empty")
        os.mkdir(empty)
        garbage = os.path.join(self.root, "garbage")
        os.makedirs(os.path.join(garbage, "DESCRIPTION"))  # a folder, not a file
        unparsable = os.path.join(self.root, "unparsable")
        os.mkdir(unparsable)
        with open(os.path.join(unparsable, "DESCRIPTION"), "w") as out:
            out.write("Package: x\nthis line is not a field\n")
        cases = [(empty, "Error: no DESCRIPTION file in %s\n" % empty),
                 (garbage, "Error: no DESCRIPTION file in %s\n" % garbage),
                 (unparsable, "Error: cannot read %s/DESCRIPTION: " % unparsable)]
        for folder, message in cases:
            with self.subTest(folder=folder):
                result = run_corvel(["--url", "http://127.0.0.1:1/", "--deps", folder, "-l", self.library,
                                     "corveldepa"], env=self.env)
                self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
                self.assertTrue(result.stderr.decode().startswith(message), result.stderr)
                self.assertEqual(result.stderr.decode().count("Error"), 1, result.stderr)
                self.assertEqual(os.listdir(self.library), [])

    def test_hostile_remotes_run_nothing(self):
        cwd = os.path.join(self.root, "cwd")
        os.mkdir(cwd)
        entries = ["git::file:///nonexistent/$(touch${IFS}PWNED1)", "github::a/b;touch${IFS}PWNED2",
                   "git::https://x/`touch${IFS}PWNED3`", "git::x|touch${IFS}PWNED4", "git::-uhello",
                   "gitlab::a/b&&touch${IFS}PWNED5"]
        # The first entry runs its code when remotes itself is given it.
        probe = write_project(os.path.join(self.root, "probe"), Imports="corveldepa", Remotes=entries[0])
        subprocess.run(["Rscript", "-e", 'try(remotes::install_deps("%s", upgrade = "never", repos = '
                        'c(CRAN = "http://127.0.0.1:1/")))' % probe],
                       cwd=cwd, env=self.env, capture_output=True, timeout=120)
        self.assertEqual(os.listdir(cwd), ["PWNED1"])
        os.remove(os.path.join(cwd, "PWNED1"))

        # remotes reads the field under any spelling, and hands git a part that starts with "-" as
        # an option: "--output" would have git write over the project's DESCRIPTION.
        entries.append("git::file://%s/repo.git@--output" % self.root)
        spellings = ["Remotes", "REMOTES", "remotes", "ReMoTeS"]
        for number, entry in enumerate(entries):
            with self.subTest(entry=entry):
                field = spellings[number % len(spellings)]
                project = write_project(os.path.join(self.root, "project"), Imports="corveldepa",
                                        **{field: "corvel/safe, " + entry})
                with open(os.path.join(project, "DESCRIPTION"), "rb") as description:
                    written = description.read()
                result = run_corvel(["--url", repository.url, "--deps", project, "-l", self.library], env=self.env,
                                    cwd=cwd)
                self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
                self.assertIn(("Error: refusing Remotes entries with characters that a shell would read: %s\n"
                               % entry).encode(), result.stderr)
                self.assertEqual(os.listdir(cwd), [])
                self.assertEqual(os.listdir(self.library), [])
                with open(os.path.join(project, "DESCRIPTION"), "rb") as description:
                    self.assertEqual(description.read(), written)
        self.assertEqual(self.planted(), [])

    def test_a_description_that_is_not_a_regular_file_is_refused_without_reading_it(self):
        project = os.path.join(self.root, "fifo")
        os.mkdir(project)
        os.mkfifo(os.path.join(project, "DESCRIPTION"))
        result = run_corvel(["--url", repository.url, "--deps", project, "-l", self.library], env=self.env,
                            timeout=120)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(b"empty or not a regular file\n", result.stderr)

    def test_fields_in_any_case_are_checked_after_the_install(self):
        # remotes tries to install what a lower-case "imports:" names; that it failed must show.
        project = write_project(os.path.join(self.root, "project"), imports="corveldepa, corvelabsent")
        result = run_corvel(["--url", repository.url, "--deps", project, "-l", self.library], env=self.env)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(b"Error: these dependencies were not installed: corvelabsent\n", result.stderr)
        self.assertTrue(self.installed("corveldepa"))


class ConfigNeeds(DepsCase):
    def test_needs_installs_the_listed_packages_and_names_what_it_could_not(self):
        project = write_project(os.path.join(self.root, "project"), Imports="corveldepb",
                                **{"Config/Needs/website": "corvelsuggested",
                                   "Config/Needs/check": "corveldepa, corvel-tests/unreachable"})
        self.run_ok(["--url", repository.url, "--deps", project, "--needs", "website", "-l", self.library])
        self.assertTrue(self.installed("corvelsuggested"))
        self.assertFalse(self.installed("corveldepa"))
        # GitHub is out of reach here: the one entry fails, the others are installed all the same.
        result = run_corvel(["--url", repository.url, "--deps", project, "--needs", "check", "-l", self.library],
                            env=self.env)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(b"Error: these dependencies were not installed: corvel-tests/unreachable\n", result.stderr)
        self.assertTrue(self.installed("corveldepa"))

    def test_entries_that_are_neither_names_nor_owner_repo_run_nothing(self):
        cwd = os.path.join(self.root, "cwd")
        os.mkdir(cwd)
        project = write_project(os.path.join(self.root, "project"),
                                **{"Config/Needs/website": "corveldepa, a/b;touch${IFS}PWNED, github::o/r"})
        result = run_corvel(["--url", repository.url, "--deps", project, "--needs", "website", "-l", self.library],
                            env=self.env, cwd=cwd)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(b"Error: refusing Config/Needs entries that are neither a package name nor owner/repo: "
                      b"a/b;touch${IFS}PWNED, github::o/r\n", result.stderr)
        self.assertEqual(os.listdir(self.library), [])
        self.assertEqual(os.listdir(cwd), [])


class Bioconductor(DepsCase):
    def bioc_env(self):
        profile = os.path.join(self.root, "Rprofile")
        with open(profile, "w") as out:
            out.write('options(BioC_mirror = "%s")\n' % bioc.url.rstrip("/"))
        return dict(self.env, R_PROFILE_USER=profile, R_BIOC_VERSION=BIOC_VERSION)

    def test_bioc_adds_the_mirror_for_every_install(self):
        env = self.bioc_env()
        # The package is only on the Bioconductor mirror.
        result = run_corvel(["--url", repository.url, "-l", self.library, "corvelbiocpkg"], env=env)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.run_ok(["--url", repository.url, "--bioc", "-l", self.library, "corvelbiocpkg", "corveldepa"], env=env)
        self.assertTrue(self.installed("corvelbiocpkg"))
        self.assertTrue(self.installed("corveldepa"))

    def test_a_project_with_biocviews_reaches_bioconductor_without_bioc(self):
        project = write_project(os.path.join(self.root, "project"), biocViews="Software",
                                Imports="corvelbiocpkg, corveldepb")
        self.run_ok(["--url", repository.url, "--deps", project, "-l", self.library], env=self.bioc_env())
        self.assertTrue(self.installed("corvelbiocpkg"))
        self.assertTrue(self.installed("corveldepb"))


class PrintAndRefusals(unittest.TestCase):
    def test_print_shows_the_statements(self):
        result = run_corvel(["--print", "--bioc", "--deps", ".", "--suggests", "-l", "/lib", "-j", "2"])
        self.assertEqual(result.returncode, 0, result.stderr)
        expression = result.stdout.decode()
        for piece in ('deps = "."', "suggests = TRUE", "bioc = TRUE", "jobs = 2L", 'library = "/lib"',
                      "corvel$check_project(run)\n", "corvel$install_project(run)\n"):
            self.assertIn(piece, expression)
        self.assertEqual(expression.count('install.packages("remotes"'), 1)

    def test_refused_combinations_end_with_2(self):
        for args in (["--suggests", "pkg"], ["--deps", "a", "--deps", "b"], ["--deps"], ["--bioc=yes"]):
            with self.subTest(args=args):
                result = run_corvel(["--print", *args])
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertTrue(result.stderr.startswith(b"error: "), result.stderr)
