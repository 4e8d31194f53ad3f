"""Values that reach the real R byte for byte: repository URLs and libraries that R's shell-script
front end would split, glob, decode or hand to an echo that reads escapes, through the real
front end and through copies of it run by other shells, and random texts through R's parser."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

from harness import EXAMPLE_PACKAGE, LocalCran, have_rscript, r_env, r_strings, require_binary, run_corvel

repository = None
r_home = None

# What the front end would act on (tab, "~+~", "~n~", globs), what an echo that reads escapes
# would rewrite (backslashes, quotes), what R's parser refuses raw (bidirectional controls),
# and what a shell would run.
HOSTILE_VALUES = [
    "nosuchpkg\t--version\t",
    "x\t-e\tfile.create('PWNED')",
    "/tmp/x~+~y",
    "~n~",
    "*",
    "?",
    "[ab]",
    "-e",
    "back\\slash\\",
    "\\\\t\\n\\c",
    'quo"te\\"',
    "bidi\u202eabc\u2066\u2069",
    "Zürich 東京 🎉",
    "$(touch PWNED)`touch PWNED`;touch PWNED",
]


# A repository URL is an http, https or file URL; after its host comes any text. Nothing
# listens on this port, so R warns at once that it cannot read the index.
URL_BASE = "http://127.0.0.1:1/"


def urls_words(urls):
    """The command-line words that give each of `urls`, after URL_BASE, as a --url."""
    return [word for url in urls for word in ("--url", URL_BASE + url)]


def setUpModule():
    global repository, r_home
    if not have_rscript():
        raise unittest.SkipTest("R is not installed")
    require_binary(None)
    r_home = subprocess.run(["Rscript", "-e", "cat(R.home())"], capture_output=True, check=True).stdout.decode()
    repository = LocalCran([EXAMPLE_PACKAGE])


def tearDownModule():
    if repository:
        repository.close()


class GlobbableFolder(unittest.TestCase):
    """A working folder full of files that the hostile texts would match as globs."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvel-values-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.cwd = os.path.join(self.root, "cwd")
        os.mkdir(self.cwd)
        for name in ["a", "b", "x", "1", "ab", "-e", "--version", "nosuchpkg", "q()", "~"]:
            open(os.path.join(self.cwd, name), "w").close()
        self.env = r_env(self.root)

    def assert_no_shell_ran(self):
        for folder in (self.root, self.cwd):
            self.assertFalse(os.path.exists(os.path.join(folder, "PWNED")))


class HostileValues(GlobbableFolder):
    def test_urls_reach_r_unchanged(self):
        library = os.path.join(self.root, "lib")
        os.mkdir(library)
        result = run_corvel([*urls_words(HOSTILE_VALUES), "--url", repository.url, "-l", library, "corvelhello"],
                            env=self.env, cwd=self.cwd)
        stderr = result.stderr.decode("utf-8", "replace")
        # R reads no index from the hostile ones and installs from the last.
        self.assertEqual(result.returncode, 0, stderr)
        self.assertEqual(os.listdir(library), ["corvelhello"])
        self.assertNotIn("R version", result.stdout.decode("utf-8", "replace"))
        self.assert_no_shell_ran()

    def test_libraries_are_used_exactly(self):
        for name in ["x~+~y~n~z glob*?[ab]", "b\\ack\\\\ \"quote\" ~ $(touch PWNED)`touch PWNED`;é東"]:
            with self.subTest(library=name):
                library = os.path.join(self.root, name)
                os.mkdir(library)
                result = run_corvel(["--url", repository.url, "-l", library, "corvelhello"], env=self.env,
                                    cwd=self.cwd)
                self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))
                self.assertEqual(os.listdir(library), ["corvelhello"])
                self.assert_no_shell_ran()

    def test_libraries_that_r_cannot_install_into_reach_it_unchanged(self):
        # R's own installer can't use these (a shell script splits at the tab, and the
        # bidirectional control ends up raw in code that R parses), so the install fails; but R
        # creates the missing library under exactly that name and names it back.
        names = ["tab\tthen -e\tq()", "bidi\u202eabc\u2069"]
        for name in names:
            with self.subTest(library=name):
                library = os.path.join(self.root, name)
                result = run_corvel(["--url", repository.url, "-l", library, "corvelhello"], env=self.env,
                                    cwd=self.cwd)
                stderr = result.stderr.decode("utf-8", "replace")
                self.assertEqual(result.returncode, 1, stderr)
                self.assertIn("Creating library: %s\n" % library, stderr)
                self.assertIn(name, os.listdir(self.root))
                self.assertLessEqual(set(os.listdir(self.root)), {"cwd", "home", *names})


def random_texts(rng, count):
    pieces = ["\t", "~", "~+~", "~n~", "*", "?", "[", "]", "\\", '"', "'", "`", "$", "(", ")", ";", "|", "&",
              " ", "\n", "-e", "\\t", "\\\\", "\\c", "\\x41", "\\u0041", "\\101", "\\0101", "\u202a", "\u202e",
              "\u2066", "\u2069", "é", "東", "🎉", "a", "Z", "0", "7", "f"]
    return ["".join(rng.choice(pieces) for _ in range(rng.randint(0, 12))) for _ in range(count)]


class RandomTextsThroughParser(unittest.TestCase):
    def test_literals_read_back_unchanged(self):
        root = tempfile.mkdtemp(prefix="corvel-values-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        texts = random_texts(random.Random(20261214), 500)
        program = os.path.join(root, "program.R")
        with open(program, "w", encoding="utf-8") as out:
            # Each value's bytes as decimal numbers, one value a line.
            out.write('for (s in c(%s)) cat(paste(as.integer(charToRaw(s)), collapse = ","), "\\n", sep = "")'
                      % ", ".join(r_strings(texts)))
        result = subprocess.run(["Rscript", program], env=r_env(root), capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))
        read = [bytes(int(b) for b in line.split(",") if b).decode() for line in result.stdout.decode().split("\n")[:-1]]
        self.assertEqual(read, texts)


# Shells that R's front end may run under, as the first lines of a copy of it: dash, whose echo
# reads backslash escapes, and bash in POSIX mode with xpg_echo (a /bin/sh that is bash), whose
# echo also reads \x and \u.
FRONT_END_SHELLS = {
    "dash": ["#!/bin/dash"],
    "bash --posix, xpg_echo": ["#!/bin/bash --posix", "shopt -s xpg_echo"],
}

# Stands in for install.packages (the global environment comes before utils) and writes what it
# was given, as raw bytes, into the folder named by CORVEL_RECEIVED: repoNNNN (all but the last,
# the CRAN repository) and lib.
RECEIVING_PROFILE = """
install.packages <- function(pkgs, repos, lib, ...) {
    out <- Sys.getenv("CORVEL_RECEIVED")
    for (i in seq_len(length(repos) - 1)) writeBin(charToRaw(repos[[i]]), file.path(out, sprintf("repo%04d", i)))
    writeBin(charToRaw(lib), file.path(out, "lib"))
}
"""

LIBRARIES = [
    "ab\r\ncd",
    "x~+~y~n~z glob*?[ab]\t-e\tq()",
    "b\\ack\\\\ \"quote\" ~ $(touch PWNED)`touch PWNED`;é東",
    "\\u0041\\x41\\101\\0101\\c\\n",
    "/tmp/bibliothèque~1",
]

INJECTION = 'x"; writeLines("INJECTED", "pwned"); lib <- "x'


class EachFrontEnd(GlobbableFolder):
    """Runs through R's front end and through each copy of it that this host's shells can run."""

    def front_ends(self):
        """(name, environment) for the real front end and each copy."""
        yield "real", self.env
        with open(os.path.join(r_home, "bin", "R"), encoding="utf-8") as f:
            script = f.read().split("\n", 1)[1]
        for name, first_lines in FRONT_END_SHELLS.items():
            if not os.access(first_lines[0][2:].split()[0], os.X_OK):
                continue
            home = os.path.join(self.root, "rhome-" + name.split()[0])
            os.makedirs(os.path.join(home, "bin"), exist_ok=True)
            copy = os.path.join(home, "bin", "R")
            with open(copy, "w", encoding="utf-8") as f:
                f.write("\n".join(first_lines) + "\n" + script)
            os.chmod(copy, 0o755)
            # Rscript starts the front end of the R home that RHOME names.
            yield name, dict(self.env, RHOME=home)

    def test_values_arrive_byte_for_byte(self):
        # Few enough values that the expression would fit R's -e, so that the channel is chosen
        # for what the values hold, not for the expression's length.
        urls = HOSTILE_VALUES + ["ab\r\ncd", "bibliothèque~1"] + [t for t in random_texts(random.Random(7), 30) if t]
        profile = os.path.join(self.root, "profile.R")
        with open(profile, "w") as f:
            f.write(RECEIVING_PROFILE)
        for front_end, env in self.front_ends():
            for locale in ("C.UTF-8", "C"):
                for library in LIBRARIES:
                    with self.subTest(front_end=front_end, locale=locale, library=library):
                        received = tempfile.mkdtemp(dir=self.root)
                        result = run_corvel([*urls_words(urls), "-l", library, "corvelhello"], cwd=self.cwd,
                                            env=dict(env, LANG=locale, LC_ALL=locale, R_PROFILE_USER=profile,
                                                     CORVEL_RECEIVED=received))
                        self.assertEqual(result.returncode, 1, result.stderr.decode("utf-8", "replace"))
                        self.assertEqual(self.read_received(received), ([URL_BASE + url for url in urls], library))
                        self.assert_no_shell_ran()

    def read_received(self, folder):
        values = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f:
                values[name] = f.read().decode("utf-8", "surrogateescape")
        library = values.pop("lib", None)
        return [values[name] for name in sorted(values)], library

    def test_injection_writes_nothing(self):
        for front_end, env in self.front_ends():
            with self.subTest(front_end=front_end):
                empty = tempfile.mkdtemp(dir=self.root)
                result = run_corvel(["--url", repository.url, "-l", INJECTION, "corvelhello"], cwd=empty, env=env)
                # The library is created under exactly the name given, and nothing else appears.
                self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))
                self.assertEqual(os.listdir(empty), [INJECTION])
                self.assertTrue(os.path.exists(os.path.join(empty, INJECTION, "corvelhello", "DESCRIPTION")))

    def test_non_ascii_library_with_tilde_is_used_in_each_locale(self):
        # Under LANG=C, R must see the name's bytes as they are, not \u escapes that it would
        # then translate for the file system as <U+00E8>.
        for front_end, env in self.front_ends():
            for locale in ("C", "C.UTF-8"):
                with self.subTest(front_end=front_end, locale=locale):
                    library = os.path.join(tempfile.mkdtemp(dir=self.root), "bibliothèque~1")
                    os.mkdir(library)
                    result = run_corvel(["--url", repository.url, "-l", library, "corvelhello"], cwd=self.cwd,
                                        env=dict(env, LANG=locale, LC_ALL=locale))
                    self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))
                    self.assertEqual(os.listdir(library), ["corvelhello"])


if __name__ == "__main__":
    unittest.main()
