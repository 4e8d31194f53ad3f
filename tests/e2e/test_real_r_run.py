"""Every kind of input in one run, with the real R, a local repository on 127.0.0.1 and local
git repositories: each thing asked for gets exactly one summary line and one report entry, with
a true status and reason."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import LocalCran, build_source_package, r_env, run_corvel
from harness import output_text as text
from harness import UNPARSABLE, write_package
from test_real_r_summary import last_line, summary_of


def setUpModule():
    if not harness.have_rscript():
        raise unittest.SkipTest("R is not installed")
    if not shutil.which("git"):
        raise unittest.SkipTest("git is not installed")
    harness.require_binary(None)


def git(work, *args):
    return subprocess.run(["git", "-c", "user.name=corvel tests", "-c", "user.email=tests@example.invalid", "-C", work,
                           *args], check=True, capture_output=True, text=True).stdout.strip()


class EveryKind(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvel-run-")
        os.chmod(self.root, 0o755)
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.library = os.path.join(self.root, "lib")
        self.env = r_env(self.root)
        sources = os.path.join(self.root, "sources")
        self.cran = LocalCran([write_package(sources, "alpha", "1.0.0"), write_package(sources, "beta", "2.0.0"),
                               write_package(sources, "corvelupd", "1.1")],
                              archived=[write_package(os.path.join(sources, "archive"), "beta", "1.0.0")])
        self.addCleanup(self.cran.close)
        self.report = os.path.join(self.root, "report.json")

    def git_repository(self, name):
        work = os.path.join(self.root, "work-" + name)
        shutil.copytree(write_package(os.path.join(self.root, "gitsrc"), name, "0.1.0"), work)
        git(work, "init", "-q", "-b", "main")
        git(work, "add", "-A")
        git(work, "commit", "-q", "-m", "0.1.0")
        bare = os.path.join(self.root, name + ".git")
        subprocess.run(["git", "clone", "-q", "--bare", work, bare], check=True, capture_output=True)
        return "file://" + bare

    def corvel(self, *words):
        result = run_corvel(["--url", self.cran.url, "-l", self.library, "--report", self.report, *words],
                            env=self.env, cwd=self.root)
        with open(self.report, encoding="utf-8") as f:
            report = json.load(f)
        rows = [(p["kind"], p["name"], p["requested_as"], p["status"], p["reason"]) for p in report["packages"]]
        return result, summary_of(result), rows, report

    def test_names_pins_local_packages_and_git_sources(self):
        write_package(self.root, "localdir", "0.1.0")
        os.rename(os.path.join(self.root, "localdir"), os.path.join(self.root, "localpkg"))
        with open(os.path.join(self.root, "localpkg", "DESCRIPTION")) as f:
            description = f.read()
        with open(os.path.join(self.root, "localpkg", "DESCRIPTION"), "w") as f:
            f.write(description.replace("Package: localdir", "Package: corvellocal"))
        built = os.path.join(self.root, "built")
        os.mkdir(built)
        build_source_package(write_package(os.path.join(self.root, "badsrc"), "corvelbad", "0.1.0",
                                           code=UNPARSABLE), built)
        shutil.copy(os.path.join(built, "corvelbad_0.1.0.tar.gz"), os.path.join(self.root, "bad_0.1.0.tar.gz"))
        good = self.git_repository("corvelgit")
        missing = "file://" + os.path.join(self.root, "nosuchrepo.git")
        result, (lines, counts), rows, report = self.corvel(
            "alpha", "beta@1.0.0", "gamma@9.9.9", "./localpkg", "./bad_0.1.0.tar.gz",
            "--git", good, "--git", missing, "--git", good + "@nosuchref")
        self.assertEqual(result.returncode, 1, text(result))
        searched = "(searched %s, %s)" % (self.cran.url, harness.DEFAULT_REPOSITORY)
        self.assertEqual(lines, [
            "alpha 1.0.0 installed in " + self.library,
            "beta 1.0.0 installed in %s (from beta@1.0.0)" % self.library,
            "gamma failed: version 9.9.9 not found in any repository %s (from gamma@9.9.9)" % searched,
            "corvellocal 0.1.0 installed in %s (from ./localpkg)" % self.library,
            "corvelbad failed: failed to build or install (see R's output above) (from ./bad_0.1.0.tar.gz)",
            "corvelgit 0.1.0 installed in %s (from %s)" % (self.library, good),
            "%s failed: cannot clone the repository (see R's output above)" % missing,
            "%s@nosuchref failed: the repository has no branch, tag or commit nosuchref" % good,
        ])
        self.assertRegex(counts, r"^4 installed, 4 failed in [0-9.]+ s$")
        self.assertEqual(rows, [
            ("package", "alpha", "alpha", "installed", None),
            ("pin", "beta", "beta@1.0.0", "installed", None),
            ("pin", "gamma", "gamma@9.9.9", "failed", "version_not_found"),
            ("local", "corvellocal", "./localpkg", "installed", None),
            ("local", "corvelbad", "./bad_0.1.0.tar.gz", "failed", "build_failed"),
            ("git", "corvelgit", good, "installed", None),
            ("git", None, missing, "failed", "clone_failed"),
            ("git", None, good + "@nosuchref", "failed", "ref_not_found"),
        ])
        self.assertEqual(report["exit_status"], 1)
        self.assertEqual(last_line(result), "Error: these packages were not installed: gamma@9.9.9, ./bad_0.1.0.tar.gz, %s, %s"
                         % (missing, good + "@nosuchref"))

    def test_a_lockfile_restore_reports_each_record(self):
        lockfile = os.path.join(self.root, "renv.lock")
        with open(lockfile, "w") as f:
            json.dump({"R": {"Version": "4.2.2"}, "Packages": {
                "alpha": {"Package": "alpha", "Version": "1.0.0", "Source": "Repository"},
                "gamma": {"Package": "gamma", "Version": "9.9.9", "Source": "Repository"}}}, f)
        result, (lines, _), rows, _ = self.corvel("--lockfile", lockfile)
        self.assertEqual(result.returncode, 1, text(result))
        self.assertEqual(rows, [("pin", "alpha", "alpha@1.0.0", "installed", None),
                                ("pin", "gamma", "gamma@9.9.9", "failed", "version_not_found")])
        self.assertEqual(len(lines), 2)

    def test_project_dependencies_needs_and_what_an_update_changed(self):
        old = write_package(os.path.join(self.root, "old"), "corvelupd", "1.0")
        os.makedirs(self.library)
        subprocess.run(["R", "CMD", "INSTALL", "-l", self.library, old], env=self.env, check=True,
                       capture_output=True, cwd=self.root)
        project = os.path.join(self.root, "project")
        os.makedirs(project)
        with open(os.path.join(project, "DESCRIPTION"), "w") as f:
            f.write("Package: proj\nVersion: 0.0.1\nImports: alpha, absentdep\nConfig/Needs/website: beta\n")
        result, (lines, counts), rows, _ = self.corvel("--deps", project, "--needs", "website", "--update")
        self.assertEqual(result.returncode, 1, text(result))
        self.assertEqual(rows, [
            ("dependency", "alpha", "alpha", "installed", None),
            ("dependency", "absentdep", "absentdep", "failed", "not_found"),
            ("needs", "beta", "beta", "installed", None),
            ("update", "corvelupd", "corvelupd", "updated", None),
        ])
        self.assertEqual(lines[3], "corvelupd updated 1.0 -> 1.1")
        self.assertRegex(counts, r"^2 installed, 1 updated, 1 failed in [0-9.]+ s$")
        self.assertEqual(last_line(result), "Error: these dependencies were not installed: absentdep")


class QuietEveryKind(unittest.TestCase):
    """--quiet with a package of each kind that fails to build: the end of each one's build log,
    once, whichever way it was asked for."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvel-quiet-")
        os.chmod(self.root, 0o755)
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.library = os.path.join(self.root, "lib")
        self.env = r_env(self.root)

    def test_the_end_of_each_build_log_once(self):
        sources = os.path.join(self.root, "broken")
        cran = LocalCran([write_package(sources, "brokenname", code=UNPARSABLE),
                          write_package(sources, "brokendep", code=UNPARSABLE),
                          write_package(sources, "brokenpin", "1.0.0")],
                         archived=[write_package(os.path.join(sources, "old"), "brokenpin", "0.9.0", code=UNPARSABLE)])
        self.addCleanup(cran.close)
        built = os.path.join(self.root, "built")
        os.mkdir(built)
        build_source_package(write_package(os.path.join(self.root, "tarball"), "brokenfile", code=UNPARSABLE), built)
        folder = write_package(os.path.join(self.root, "folder"), "brokendir", code=UNPARSABLE)
        work = os.path.join(self.root, "work-brokengit")
        shutil.copytree(write_package(os.path.join(self.root, "gitsrc"), "brokengit", code=UNPARSABLE), work)
        git(work, "init", "-q", "-b", "main")
        git(work, "add", "-A")
        git(work, "commit", "-q", "-m", "broken")
        project = os.path.join(self.root, "project")
        os.makedirs(project)
        with open(os.path.join(project, "DESCRIPTION"), "w") as f:
            f.write("Package: proj\nVersion: 0.0.1\nImports: brokendep\n")
        words = ["--url", cran.url, "-l", self.library, "--quiet", "brokenname", "brokenpin@0.9.0",
                 os.path.join(built, "brokenfile_1.0.0.tar.gz"), folder, "--git", "file://" + work, "--deps", project]
        failed = ["brokenname", "brokenpin", "brokenfile", "brokendir", "brokengit", "brokendep"]
        for jobs in ([], ["-j", "2"]):
            with self.subTest(jobs=jobs):
                shutil.rmtree(self.library, ignore_errors=True)
                result = run_corvel([*words, *jobs], env=self.env, cwd=self.root)
                self.assertEqual(result.returncode, 1, text(result))
                stderr = result.stderr.decode()
                before_summary = stderr.split("\nSummary:\n")[0]
                for package in failed:
                    heading = "The end of the build log of %s:\n" % package
                    self.assertEqual(stderr.count(heading), 1, package + "\n" + stderr)
                    log = before_summary.split(heading, 1)[1].split("\nThe end of the build log of ")[0]
                    self.assertIn("unable to collate and parse R files for package", log, package)
                self.assertNotIn("installing *source* package", before_summary.split("The end of the build log")[0])
                # Each progress line names the package, not the file that remotes handed to R.
                self.assertIn("[1/1] brokenfile failed\n", before_summary)
                self.assertNotRegex(before_summary, r"\[\d+/\d+\] /")
                lines, _ = summary_of(result)
                self.assertEqual(len(lines), len(failed), lines)
                for line in lines:
                    self.assertIn("failed to build or install (see its build log above)", line)


if __name__ == "__main__":
    unittest.main()
