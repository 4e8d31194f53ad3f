"""corvel with the real R for what users type beside package names: versions asked for with
NAME@VERSION (the repository's current one, or one from its archive), local package files and
folders, and remotes set up from the --url repository."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import (LocalCran, RealRCase, cran_out_of_reach, have_rscript, r_env, r_value, require_binary, run_corvel,
                     without_site_remotes, write_package)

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


class WordsCase(RealRCase):
    def setUp(self):
        super().setUp()
        # CRAN is out of reach: everything comes from the local repository.
        self.env = r_env(self.root, R_PROFILE_USER=cran_out_of_reach(self.root))

    def run_corvel(self, *args, **kwargs):
        return run_corvel(["--r-repos", "--url", repository.url, "-l", self.library, *args],
                          env=kwargs.pop("env", self.env), **kwargs)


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

    def test_a_hostile_folder_name_reaches_r_unchanged_and_runs_nothing(self):
        name = "loc $(touch PWNED1) `touch PWNED2` ;x'q\" ~+~ *[a]?"
        write_package(os.path.join(self.root, name), "corvellocal", "0.1.0")
        os.rename(os.path.join(self.root, name, "corvellocal"), os.path.join(self.root, "moved"))
        os.rmdir(os.path.join(self.root, name))
        os.rename(os.path.join(self.root, "moved"), os.path.join(self.root, name))
        result = self.run_corvel("./" + name, cwd=self.root)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(self.version("corvellocal"), "0.1.0")
        self.assertEqual([f for f in os.listdir(self.root) if f.startswith("PWNED")], [])

    def test_a_quoted_tilde_is_the_folder_corvel_looked_at(self):
        # A folder named "~" in the working folder, and the home folder, each hold a package,
        # a project and a place for the report; R would read "~/" as the home folder.
        work = os.path.join(self.root, "work")
        for top, version, imports in ((os.path.join(work, "~"), "0.1.0", "corvelbase"),
                                      (self.env["HOME"], "9.0.0", "corvelpinned")):
            write_package(top, "corveltilde", version)
            os.makedirs(os.path.join(top, "project"))
            with open(os.path.join(top, "project", "DESCRIPTION"), "w") as out:
                out.write("Package: project\nVersion: 1.0\nImports: %s\n" % imports)
        result = self.run_corvel("~/corveltilde", "--deps", "~/project", "--report", "~/report.json", cwd=work)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(self.version("corveltilde"), "0.1.0")
        self.assertTrue(self.installed("corvelbase"))
        self.assertFalse(self.installed("corvelpinned"))
        # Shown as written.
        self.assertIn(b"  corveltilde 0.1.0 installed in %s (from ~/corveltilde)\n" % self.library.encode(),
                      result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.env["HOME"], "report.json")))
        with open(os.path.join(work, "~", "report.json"), encoding="utf-8") as f:
            self.assertIn("~/corveltilde", [p["requested_as"] for p in json.load(f)["packages"]])

    def test_a_local_package_that_fails_ends_with_1_naming_it(self):
        folder = write_package(os.path.join(self.root, "here"), "corvelbroken", "0.1.0",
                               code="hello <- function( {\n")
        result = self.run_corvel(folder)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(("Error: these packages were not installed: %s\n" % folder).encode(), result.stderr)


class RemotesSetUp(WordsCase):
    def test_remotes_missing_everywhere_ends_with_what_to_do(self):
        folder = write_package(os.path.join(self.root, "here"), "corvellocal", "0.1.0")
        result = self.run_corvel(folder, env=without_site_remotes(self))
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(b"Error: the R package remotes is not installed and could not be installed\n"
                      b"hint: install it with your system's packages (r-cran-remotes on Debian and Ubuntu), "
                      b"or serve it from a repository named with --url\n", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.library, "corvellocal")))


def git(work, *args):
    return subprocess.run(["git", "-c", "user.name=corvel tests", "-c", "user.email=tests@example.invalid", "-C", work,
                           *args], check=True, capture_output=True, text=True).stdout.strip()


class Lockfiles(WordsCase):
    def write_lockfile(self, packages, repositories=None):
        path = os.path.join(self.root, "renv.lock")
        lock = {"R": {"Version": "4.2.2"}, "Packages": packages}
        if repositories is not None:
            lock["R"]["Repositories"] = [{"Name": "CRAN", "URL": url} for url in repositories]
        with open(path, "w") as out:
            json.dump(lock, out)
        return path

    def git_package_at_an_old_commit(self):
        """A bare repository whose branch head is corvelgit 0.2.0, and the commit of 0.1.0 before it."""
        work = os.path.join(self.root, "work")
        shutil.copytree(write_package(os.path.join(self.root, "gitsrc"), "corvelgit", "0.1.0"), work)
        git(work, "init", "-q", "-b", "main")
        git(work, "add", "-A")
        git(work, "commit", "-q", "-m", "0.1.0")
        old = git(work, "rev-parse", "HEAD")
        with open(os.path.join(work, "DESCRIPTION")) as f:
            text = f.read()
        with open(os.path.join(work, "DESCRIPTION"), "w") as f:
            f.write(text.replace("Version: 0.1.0", "Version: 0.2.0"))
        git(work, "commit", "-q", "-am", "0.2.0")
        bare = os.path.join(self.root, "corvelgit.git")
        subprocess.run(["git", "clone", "-q", "--bare", work, bare], check=True, capture_output=True)
        return "file://" + bare, old

    def test_restores_each_package_as_recorded_and_names_what_it_could_not(self):
        url, old = self.git_package_at_an_old_commit()
        lockfile = self.write_lockfile({
            "corvelbase": {"Package": "corvelbase", "Version": "1.0.0", "Source": "Repository"},
            "corvelpinned": {"Package": "corvelpinned", "Version": "1.0.0", "Source": "Repository"},
            "corvelgit": {"Package": "corvelgit", "Version": "0.1.0", "Source": "git", "RemoteType": "git2r",
                          "RemoteUrl": url, "RemoteSha": old},
            "corvelgone": {"Package": "corvelgone", "Version": "3.0.0", "Source": "Repository"},
        })
        result = run_corvel(["--url", repository.url, "--r-repos", "-l", self.library, "--lockfile", lockfile],
                            env=self.env)
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertIn(b"Error: these packages were not installed: corvelgone@3.0.0\n", result.stderr)
        for package, version in (("corvelbase", "1.0.0"), ("corvelpinned", "1.0.0"), ("corvelgit", "0.1.0")):
            self.assertEqual(self.version(package), version, package)
        sha = r_value('cat(packageDescription("corvelgit", lib.loc = "%s")$RemoteSha)' % self.library, self.env)
        self.assertEqual(sha, old)

    def test_the_lockfiles_repositories_stand_in_for_cran(self):
        lockfile = self.write_lockfile(
            {"corvelpinned": {"Package": "corvelpinned", "Version": "2.0.0", "Source": "Repository"}},
            repositories=[repository.url])
        result = run_corvel(["-l", self.library, "--lockfile", lockfile], env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(self.version("corvelpinned"), "2.0.0")

    def test_refused_lockfiles_end_with_2_and_run_nothing(self):
        planted = os.path.join(self.root, "PWNED")
        hostile = [
            {"Package": "x1", "Version": "1.0", "Source": "GitHub", "RemoteUsername": "o$(touch %s)" % planted,
             "RemoteRepo": "r", "RemoteSha": "abc"},
            {"Package": "x1", "Version": "1.0", "Source": "GitHub", "RemoteUsername": "o",
             "RemoteRepo": "r;touch${IFS}%s" % planted, "RemoteSha": "abc"},
            {"Package": "x1", "Version": "1.0", "Source": "GitLab", "RemoteUsername": "o", "RemoteRepo": "r",
             "RemoteSha": "--output=%s" % planted},
            {"Package": "x1", "Version": "1.0", "Source": "git", "RemoteUrl": "ext::sh -c touch%%20%s" % planted,
             "RemoteSha": "abc"},
        ]
        cases = [("not JSON", "{", b"not JSON"),
                 ("not renv's", '{"packages": []}', b"not an renv lockfile")]
        cases += [("hostile %d" % i, json.dumps({"Packages": {"x1": entry}}), b"package 'x1': ")
                  for i, entry in enumerate(hostile)]
        for name, text, reason in cases:
            with self.subTest(name):
                path = os.path.join(self.root, "renv.lock")
                with open(path, "w") as out:
                    out.write(text)
                result = run_corvel(["-l", self.library, "--lockfile", path], env=self.env, cwd=self.root)
                self.assertEqual(result.returncode, 2, result.stderr.decode(errors="replace"))
                self.assertIn(b"invalid lockfile", result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertEqual(os.listdir(self.library), [])
                self.assertFalse(os.path.exists(planted))
