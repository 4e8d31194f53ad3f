"""Values that reach the real R byte for byte: package names and libraries that R's shell-script
front end would split, glob or decode, and random texts through the real `Rscript -e`."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

from harness import EXAMPLE_PACKAGE, LocalCran, have_rscript, r_env, r_strings, require_binary, run_corvel

repository = None

# What the front end would act on (tab, "~+~", "~n~", globs), what an echo that reads escapes
# would rewrite (backslashes, quotes), what R's parser refuses raw (bidirectional controls),
# and what a shell would run.
HOSTILE_NAMES = [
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


def setUpModule():
    global repository
    if not have_rscript():
        raise unittest.SkipTest("R is not installed")
    require_binary(None)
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
    def test_names_reach_r_unchanged(self):
        library = os.path.join(self.root, "lib")
        os.mkdir(library)
        result = run_corvel(["--url", repository.url, "-l", library, "--", *HOSTILE_NAMES], env=self.env,
                            cwd=self.cwd)
        stderr = result.stderr.decode("utf-8", "replace")
        self.assertEqual(result.returncode, 1, stderr)
        # The check lists exactly the names that R was given.
        self.assertIn("Error: these packages were not installed: %s\nExecution halted\n" % ", ".join(HOSTILE_NAMES),
                      stderr)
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
        # bidirectional control ends up raw in code that R parses), so R is shown a library
        # that doesn't exist and names it back.
        for name in ["tab\tthen -e\tq()", "bidi\u202eabc\u2069"]:
            with self.subTest(library=name):
                library = os.path.join(self.root, name)
                result = run_corvel(["--url", repository.url, "-l", library, "corvelhello"], env=self.env,
                                    cwd=self.cwd)
                stderr = result.stderr.decode("utf-8", "replace")
                self.assertEqual(result.returncode, 1, stderr)
                self.assertIn("'lib = \"%s\"' is not writable" % library, stderr)
                self.assertEqual(sorted(os.listdir(self.root)), ["cwd", "home"])


def random_texts(rng, count):
    pieces = ["\t", "~", "~+~", "~n~", "*", "?", "[", "]", "\\", '"', "'", "`", "$", "(", ")", ";", "|", "&",
              " ", "\n", "-e", "\\t", "\\\\", "\\c", "\\x41", "\\u0041", "\\101", "\\0101", "\u202a", "\u202e",
              "\u2066", "\u2069", "é", "東", "🎉", "a", "Z", "0", "7", "f"]
    return ["".join(rng.choice(pieces) for _ in range(rng.randint(0, 12))) for _ in range(count)]


class RandomTextsThroughRscript(GlobbableFolder):
    def test_literals_read_back_unchanged(self):
        # The literals of this platform go through the real Rscript -e and its front end; the
        # other flavour only through R's parser, as no front end stands in its way.
        rng = random.Random(20261214)
        for batch in range(12):
            texts = random_texts(rng, 40)
            with self.subTest(batch=batch):
                self.assertEqual(self.read_back_through_rscript(r_strings(texts)), texts)
        texts = random_texts(rng, 300)
        self.assertEqual(self.read_back_through_parser(r_strings(texts, "direct")), texts)

    # Prints each value's bytes as decimal numbers, one value a line.
    PRINT_BYTES = 'for (s in c({})) cat(paste(as.integer(charToRaw(s)), collapse = ","), "\\n", sep = "")'

    def decode(self, output):
        return [bytes(int(b) for b in line.split(",") if b).decode() for line in output.decode().split("\n")[:-1]]

    def read_back_through_rscript(self, literals):
        result = subprocess.run(["Rscript", "-e", self.PRINT_BYTES.format(", ".join(literals))], cwd=self.cwd,
                                env=self.env, capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))
        return self.decode(result.stdout)

    def read_back_through_parser(self, literals):
        program = os.path.join(self.root, "program.R")
        with open(program, "w", encoding="utf-8") as out:
            out.write(self.PRINT_BYTES.format(", ".join(literals)))
        result = subprocess.run(["Rscript", program], env=self.env, capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))
        return self.decode(result.stdout)


if __name__ == "__main__":
    unittest.main()
