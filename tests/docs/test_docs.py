"""The manual page, the shell completions and the README's generated parts that the build
writes from the option table: they render cleanly, name every option that --help lists, the
bash completion offers what a user at a real bash expects, and the README in the sources is the
one that the build writes."""

import os
import re
import shutil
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

    def test_examples_are_the_help_examples(self):
        text, _ = render_man(read("corvel.1"))
        examples = text[text.index("\nEXAMPLES\n"):text.index("\nSEE ALSO\n")]
        # The commands, which the page neither fills nor hyphenates.
        commands = help_text().split("\nExamples:\n")[1].splitlines()[1::2]
        self.assertGreaterEqual(len(commands), 4)
        for command in commands:
            with self.subTest(command=command):
                self.assertRegex(examples, "\n +" + re.escape(command.strip()) + "\n")

    def test_names_the_files_and_variables_the_code_uses(self):
        text, _ = render_man(read("corvel.1"))
        for fact in ("CORVEL_EXPRESSION", "CORVEL_CRAN", "PATH", "R_LIBS_USER", "LIBRARY/PACKAGE/.corvel-previous-copy"):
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
        # The values that PowerShell's own path completion can't offer.
        for line in ("$folderOptions = @('-l', '--library', '--deps')", "$fileOptions = @('--lockfile', '--report')",
                     "$countryOptions = @('-c', '--country')"):
            self.assertIn(line, powershell)

    def test_bash_offers(self):
        script = os.path.join(DOCS, "corvel.bash")
        with tempfile.TemporaryDirectory() as folder:
            for name in ("sub", "second", "with space", "$(touch pwned)"):
                os.mkdir(os.path.join(folder, name))
            for name in ("somefile", "renv.lock", "sub/pkg_1.0.tar.gz", "sub/pkg.zip", "sub/pkg.tgz", "sub/notes.txt",
                         "report.json"):
                open(os.path.join(folder, name), "w").close()
            cases = [
                (["corvel", "--li"], ["--library"]),
                (["corvel", "dplyr", "--up"], ["--update"]),
                (["corvel", "--skip"], ["--skip-installed"]),
                (["corvel", "--library", "s"], ["second", "sub"]),  # folders only, not somefile
                (["corvel", "-l", "w"], ["with space"]),
                (["corvel", "-l", "$"], ["$(touch pwned)"]),
                (["corvel", "--library", "=", "su"], ["sub"]),  # --library=su
                (["corvel", "--library", "="], ["$(touch pwned)", "second", "sub", "with space"]),
                (["corvel", "-j", ""], []),
                (["corvel", "--url", "s"], []),
                (["corvel", "--", "--li"], []),  # after --, a package name
                (["corvel", "dpl"], []),
                (["corvel", "s"], []),  # a package name, not a path
                # Files, through folders, for a file to read or write.
                (["corvel", "--lockfile", "re"], ["renv.lock", "report.json"]),
                (["corvel", "--lockfile", "sub/pkg."], ["sub/pkg.tgz", "sub/pkg.zip"]),
                (["corvel", "--report", "=", "s"], ["second", "somefile", "sub"]),
                (["corvel", "--report", "=", "with\\ s"], ["with space"]),
                (["corvel", "--deps", "s"], ["second", "sub"]),
                # A package word that looks like a path: folders and package files only.
                (["corvel", "./s"], ["./second", "./sub"]),
                (["corvel", "sub/"], ["sub/pkg.tgz", "sub/pkg.zip", "sub/pkg_1.0.tar.gz"]),
                (["corvel", "dplyr", "--", "./sub/pkg"], ["./sub/pkg.tgz", "./sub/pkg.zip", "./sub/pkg_1.0.tar.gz"]),
            ]
            for words, expected in cases:
                with self.subTest(words=words):
                    registration, offers = bash_complete(script, words, cwd=folder)
                    self.assertEqual(registration, "complete -F _corvel corvel")
                    self.assertEqual(sorted(offers), expected)
            self.assertFalse(os.path.exists(os.path.join(folder, "pwned")))


class CountryCompletion(unittest.TestCase):
    """--country offers the countries of the mirror list that R ships, read without R's help."""

    def offers(self, words, env):
        _, offers = bash_complete(os.path.join(DOCS, "corvel.bash"), words, env=env)
        return sorted(offers)

    def test_countries_of_the_mirror_file(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "CRAN_mirrors.csv"), "w", encoding="utf-8", newline="") as mirrors:
                mirrors.write('Name,Country,City,URL,Host\r\n'
                              '"Aachen, one",Germany,Aachen,https://a.example/,"x, y"\r\n'
                              '"Bonn [https]",Germany,Bonn,https://b.example/,z\r\n'
                              '"G\u00f6ttingen",Germany,"G\u00f6ttingen",https://g.example/,z\r\n'
                              'UK1,"United Kingdom",London,https://u.example/,z\r\n'
                              'US1,"United States","New York, NY",https://n.example/,z\r\n'
                              'Q1,"The ""Quoted"" Land",Q,https://q.example/,z\r\n')
            env = dict(os.environ, R_DOC_DIR=folder, LC_ALL="C.UTF-8")
            cases = [
                (["corvel", "--country", ""], ["Germany", "The\\ \"Quoted\"\\ Land", "United\\ Kingdom",
                                               "United\\ States"]),
                (["corvel", "-c", "uni"], ["United\\ Kingdom", "United\\ States"]),
                (["corvel", "-c", "United\\ K"], ["United\\ Kingdom"]),
                (["corvel", "-c", '"united'], ["United Kingdom", "United States"]),
                (["corvel", "--country", "=", "G"], ["Germany"]),
                (["corvel", "-c", "x"], []),
                (["corvel", "-l", "Ger"], []),
            ]
            for words, expected in cases:
                with self.subTest(words=words):
                    self.assertEqual(self.offers(words, env), expected)

    def test_countries_of_the_installed_r(self):
        if not shutil.which("R") or not shutil.which("Rscript"):
            self.skipTest("R is not installed")
        env = {name: value for name, value in os.environ.items() if name not in ("R_DOC_DIR", "R_HOME")}
        with tempfile.TemporaryDirectory() as folder:
            # R's front end, and an Rscript that notes each start: the file is found without R.
            os.symlink(shutil.which("R"), os.path.join(folder, "R"))
            started = os.path.join(folder, "started")
            with open(os.path.join(folder, "Rscript"), "w") as trap:
                trap.write('#!/bin/sh\necho >> "%s"\nexec "%s" "$@"\n' % (started, shutil.which("Rscript")))
            os.chmod(os.path.join(folder, "Rscript"), 0o755)
            self.assertIn("Germany", self.offers(["corvel", "-c", "Ge"], dict(env, PATH=folder)))
            self.assertFalse(os.path.exists(started))
            # Without the front end, R itself names its doc folder.
            os.remove(os.path.join(folder, "R"))
            self.assertIn("Germany", self.offers(["corvel", "-c", "Ge"], dict(env, PATH=folder)))
            self.assertTrue(os.path.exists(started))


if __name__ == "__main__":
    unittest.main()
