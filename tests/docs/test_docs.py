"""The manual page, the shell completions and the README's generated parts that the build
writes from the option table: they render cleanly, name every option that --help lists, the
bash completion offers what a user at a real bash expects, and the README in the sources is the
one that the build writes."""

import os
import subprocess
import tempfile
import unittest

from docs_support import bash_complete, help_options, man_options, render_man

CORVEL = os.environ.get("CORVEL", "")
DOCS = os.path.abspath(os.environ["CORVEL_DOCS_DIR"]) if os.environ.get("CORVEL_DOCS_DIR") else ""
SOURCE_DIR = os.environ.get("CORVEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

MAN_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES",
                "SEE ALSO"]


def setUpModule():
    if not CORVEL or not DOCS:
        raise unittest.SkipTest("run through ctest; CORVEL or CORVEL_DOCS_DIR not set")


def read(name):
    with open(os.path.join(DOCS, name), encoding="utf-8") as file:
        return file.read()


def help_text():
    return subprocess.run([CORVEL, "--help"], capture_output=True, text=True, check=True, timeout=60).stdout


class ManPage(unittest.TestCase):
    def test_renders_without_warnings_and_has_every_section(self):
        text, warnings = render_man(read("corvel.1"))
        self.assertEqual(warnings, "")
        headings = [line for line in text.splitlines() if line and not line[0].isspace()]
        self.assertEqual(headings[1:-1], MAN_SECTIONS)  # between the page's header and footer
        self.assertIn("Rscript(1), R(1)", text)

    def test_every_option_of_help_is_described(self):
        text, _ = render_man(read("corvel.1"))
        options = help_options(help_text())
        self.assertIn("--library", options)
        described = man_options(text)
        self.assertEqual([option for option in options if option not in described], [])

    def test_names_the_files_and_variables_the_code_uses(self):
        text, _ = render_man(read("corvel.1"))
        for fact in ("CORVEL_EXPRESSION", "PATH", "R_LIBS_USER", "LIBRARY/PACKAGE/.corvel-previous-copy"):
            with self.subTest(fact=fact):
                self.assertIn(fact, text)


class Readme(unittest.TestCase):
    def test_generated_parts_are_what_gen_docs_writes(self):
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as file:
            readme = file.read()
        self.maxDiff = None
        self.assertEqual(readme, read("README.md"),
                         "the README's generated parts are out of date: copy %s over README.md"
                         % os.path.join(DOCS, "README.md"))


class Completions(unittest.TestCase):
    def test_every_option_of_help_is_offered(self):
        options = help_options(help_text())
        _, offers = bash_complete(os.path.join(DOCS, "corvel.bash"), ["corvel", "-"])
        self.assertEqual(sorted(offers), sorted(options))
        powershell = read("corvel-completion.ps1")
        self.assertIn("Register-ArgumentCompleter -Native", powershell)
        for option in options:
            with self.subTest(option=option):
                self.assertIn(f",@('{option}', ", powershell)

    def test_bash_offers(self):
        script = os.path.join(DOCS, "corvel.bash")
        with tempfile.TemporaryDirectory() as folder:
            for name in ("sub", "second", "with space", "$(touch pwned)"):
                os.mkdir(os.path.join(folder, name))
            open(os.path.join(folder, "somefile"), "w").close()
            cases = [
                (["corvel", "--li"], ["--library"]),
                (["corvel", "dplyr", "--up"], ["--update"]),
                (["corvel", "--skip"], ["--skip-installed"]),
                (["corvel", "--library", "s"], ["second", "sub"]),  # folders only, not somefile
                (["corvel", "-l", "w"], ["with space"]),
                (["corvel", "-l", "$"], ["$(touch pwned)"]),
                (["corvel", "--library", "=", "su"], ["sub"]),  # --library=su
                (["corvel", "--library", "="], ["$(touch pwned)", "second", "sub", "with space"]),
                (["corvel", "--country", "s"], []),  # a value, not a folder
                (["corvel", "-j", ""], []),
                (["corvel", "--", "--li"], []),  # after --, a package name
                (["corvel", "dpl"], []),
            ]
            for words, expected in cases:
                with self.subTest(words=words):
                    registration, offers = bash_complete(script, words, cwd=folder)
                    self.assertEqual(registration, "complete -F _corvel corvel")
                    self.assertEqual(sorted(offers), expected)
            self.assertFalse(os.path.exists(os.path.join(folder, "pwned")))


if __name__ == "__main__":
    unittest.main()
