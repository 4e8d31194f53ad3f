"""The command line from outside: the help and the README's option table say the same, and a
refused command line starts no R."""

import os
import re
import shutil
import tempfile
import unittest

from harness import SOURCE_DIR, StandIn, require_binary, run_corvel


def help_rows(help_text):
    """(names, help) for each argument that the help lists, in its order."""
    rows = []
    for line in help_text.splitlines():
        match = re.match(r"^  (\S.*?)(?: \.\.\.)?\s{2,}(\S.*)$", line)
        if match:
            rows.append((match.group(1), match.group(2)))
    return rows


def readme_rows():
    """(names, meaning) for each row of the README's option table, written as the help writes
    names: `-c`, `--country COUNTRY` becomes -c,--country COUNTRY."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    table = text[text.index("| option | meaning |"):].split("\n\n")[0].splitlines()[2:]
    rows = []
    for line in table:
        names, meaning = [cell.strip() for cell in line.strip("|").split("|")]
        rows.append((names.replace("`", "").replace(", ", ","), meaning))
    return rows


class HelpAndReadme(unittest.TestCase):
    def test_readme_table_is_the_help(self):
        require_binary(self)
        result = run_corvel(["--help"])
        self.assertEqual(result.returncode, 0)
        rows = help_rows(result.stdout.decode())
        self.assertEqual(readme_rows(), rows)


class Refusals(unittest.TestCase):
    def setUp(self):
        require_binary(self)
        self.root = tempfile.mkdtemp(prefix="corvel-cli-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.standin = StandIn(self.root)

    def test_refused_values_start_nothing(self):
        cases = [["--jobs", "0", "pkg"], ["-j", "1025", "pkg"], ["--jobs=+2", "pkg"], ["-j-1", "pkg"],
                 ["-sj", "2.0", "pkg"], ["--jobs", " 2", "pkg"], ["--jobs=", "pkg"], ["-j", "2", "-j", "2", "pkg"],
                 ["-s", "--skip-installed", "pkg"], ["--skip-installed=yes", "pkg"], ["--github", "o/r@-x"],
                 ["--gitlab", "o/r/../x"], ["--codeberg", "o/r@a..b"], ["--bitbucket", "o/r@x.lock"]]
        for words in cases:
            with self.subTest(words=words):
                result = run_corvel(words, env=self.standin.env())
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertTrue(result.stderr.startswith(b"error: "), result.stderr)
                self.assertTrue(result.stderr.endswith(b"\nRun with --help for more information.\n"), result.stderr)
        self.assertEqual(self.standin.starts(), [])


if __name__ == "__main__":
    unittest.main()
