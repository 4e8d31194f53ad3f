"""corvel with the real R installing from git through remotes: local bare repositories stand
in for GitHub and other hosts, at refs and in subfolders, with failures that name the package."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import (CORVEL, EXAMPLE_PACKAGE, UNPARSABLE, AuthenticatedGitServer, GitCase, argv_recorder,
                     make_git_package, r_value, recorded_arguments, run_corvel, share_repository, write_package)

share_repository(globals(), [EXAMPLE_PACKAGE])


class GitInstall(GitCase):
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

    def test_a_package_already_built_from_the_commit_is_already_installed(self):
        # remotes skips a file:// source whose commit is unchanged; offline it can't read the
        # DESCRIPTION of an https:// one at that commit and builds it again. Both are the copy
        # that was there.
        bare = os.path.join(self.hosting, "corvel-tests", "corvelhello.git")
        for words in (["--git", "file://" + bare], ["--github", "corvel-tests/corvelhello"]):
            with self.subTest(words=words):
                library = tempfile.mkdtemp(dir=self.root)
                report = os.path.join(self.root, "report.json")
                statuses = []
                for _ in range(2):
                    result = run_corvel([*words, "-l", library, "--report", report], env=self.env)
                    self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                    with open(report, encoding="utf-8") as f:
                        [package] = json.load(f)["packages"]
                    statuses.append((package["status"], package["version_before"], package["version_after"]))
                self.assertEqual(statuses, [("installed", None, "1.0.0"), ("already_installed", "1.0.0", "1.0.0")])
                self.assertIn(b"  corvelhello 1.0.0 already installed (from ", result.stderr)
                self.assertIn(b"\n1 already installed in ", result.stderr)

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


class GitCredentials(GitCase):
    """A private git server that wants a token, reached with --git https://USER:TOKEN@..."""

    # As written in the URL, with a %-escape and what a shell would act on; every test looks for
    # its start, which the server's password shares.
    TOKEN = "tok3n-%40;$(id)&*Corvel_e2e"

    def setUp(self):
        super().setUp()
        self.server = AuthenticatedGitServer(self.hosting, "corvel", self.TOKEN.replace("%40", "@"))
        self.addCleanup(self.server.close)
        self.recorder, self.git_log = argv_recorder(self.root, "git")
        # git must not ask at a terminal when the server refuses.
        self.env = dict(self.env, PATH=self.recorder + os.pathsep + self.env["PATH"],
                        GIT_SSL_CAINFO=self.server.ca_bundle, CURL_CA_BUNDLE=self.server.ca_bundle,
                        GIT_TERMINAL_PROMPT="0")
        self.clean_url = "https://%s/corvel-tests/corvelhello.git" % self.server.host

    def run_traced(self, words):
        """corvel run with `words`, and the arguments of every program that any process of the
        run started after corvel itself (through strace; None without it)."""
        trace = os.path.join(self.root, "execve.trace")
        tracer = ["strace", "-f", "-qq", "-e", "trace=execve", "-s", "100000", "-o", trace] \
            if shutil.which("strace") else []
        result = subprocess.run([*tracer, CORVEL, *words], env=self.env, capture_output=True, stdin=subprocess.DEVNULL,
                                timeout=600)
        if not tracer:
            return result, None
        # But for corvel's own start: the user wrote the URL on its command line.
        with open(trace, "rb") as f:
            return result, b"".join(f.readlines()[1:])

    def test_the_token_reaches_git_and_nothing_else(self):
        report = os.path.join(self.root, "report.json")
        url = "https://corvel:%s@%s/corvel-tests/corvelhello.git" % (self.TOKEN, self.server.host)
        token = b"tok3n-"
        for run in ("install", "again"):
            with self.subTest(run=run):
                result, trace = self.run_traced(["--git", url, "-l", self.library, "--report", report])
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                self.assertNotIn(token, result.stdout + result.stderr)
                with open(report, "rb") as f:
                    written = f.read()
                self.assertNotIn(token, written)
                [package] = json.loads(written)["packages"]
                shown = "https://***@%s/corvel-tests/corvelhello.git" % self.server.host
                self.assertEqual((package["requested_as"], package["status"]),
                                 (shown, "installed" if run == "install" else "already_installed"))
                self.assertIn(b"corvelhello 1.0.0 ", result.stderr)
                if trace is not None:
                    self.assertIn(b"remote-https", trace)
                    self.assertNotIn(token, trace)
        # git was the one that asked, with the token, through the URL without it.
        self.assertTrue(any(authorised for _, authorised in self.server.requests))
        runs = recorded_arguments(self.git_log)
        self.assertTrue(any(self.clean_url.encode() in b" ".join(argv) for argv in runs), runs)
        self.assertFalse([argv for argv in runs if any(token in word for word in argv)])
        with open(os.path.join(self.library, "corvelhello", "DESCRIPTION"), "rb") as f:
            self.assertIn(b"RemoteUrl: " + self.clean_url.encode() + b"\n", f.read())
        greeting = r_value('library(corvelhello, lib.loc = "%s"); cat(hello())' % self.library, self.env)
        self.assertEqual(greeting, "Hello, world! (installed by corvel)")
        printed = run_corvel(["--print", "--git", url], env=self.env)
        self.assertEqual(printed.returncode, 0)
        self.assertNotIn(token, printed.stdout + printed.stderr)

    def test_a_wrong_token_fails_to_clone_without_showing_it(self):
        url = "https://corvel:wrong-%s@%s/corvel-tests/corvelhello.git" % (self.TOKEN, self.server.host)
        result, trace = self.run_traced(["--git", url, "-l", self.library])
        self.assertEqual(result.returncode, 1, result.stderr.decode(errors="replace"))
        self.assertNotIn(b"tok3n-", result.stdout + result.stderr)
        self.assertIn(b"https://***@%s/corvel-tests/corvelhello.git failed: cannot clone the repository"
                      % self.server.host.encode(), result.stderr)
        self.assertFalse(any(authorised for _, authorised in self.server.requests))
        if trace is not None:
            self.assertNotIn(b"tok3n-", trace)


if __name__ == "__main__":
    unittest.main()
