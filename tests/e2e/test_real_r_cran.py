"""corvel with the real R installing from a local CRAN-like repository over HTTP: what a run
installs and how it ends, the mirror chosen by country, the personal library, and R's own
parser reading what r_string writes."""

import os
import pwd
import random
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import (EXAMPLE_PACKAGE, FIXTURES, UNPARSABLE, LocalCran, MirrorShim, RealRCase, StandIn, r_env,
                     r_value, run_corvel, share_repository, write_package)

share_repository(globals(), [EXAMPLE_PACKAGE, os.path.join(FIXTURES, "brokenpkg"), os.path.join(FIXTURES, "remotes")])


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
        # Package words are names only; a repository URL takes any text after its scheme.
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
