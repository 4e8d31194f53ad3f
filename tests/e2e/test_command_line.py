"""The command line from outside: the help and the README's option table say the same, a
refused command line starts no R, and --print shows the expression that R would get."""

import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

from harness import (DEFAULT_REPOSITORY, SOURCE_DIR, StandIn, have_rscript, r_env, r_string, require_binary,
                     require_build_facts, run_corvel)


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


class HelpExamples(unittest.TestCase):
    def test_every_example_of_the_help_is_a_command_line_that_runs(self):
        require_binary(self)
        help_text = run_corvel(["--help"]).stdout.decode()
        examples = help_text[help_text.index("\nExamples:\n") + len("\nExamples:\n"):].splitlines()
        # Each example: what it does, ending with a colon, and the command indented under it.
        self.assertEqual([line.endswith(":") for line in examples[::2]], [True] * (len(examples) // 2))
        # A redirection is the shell's, not corvel's.
        commands = [shlex.split(line.split(" > ")[0]) for line in examples[1::2]]
        self.assertEqual(len(commands), len(examples) // 2)
        self.assertGreaterEqual(len(commands), 4)
        root = tempfile.mkdtemp(prefix="corvel-examples-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        # The files that the examples name, in the folder they run in.
        with open(os.path.join(root, "renv.lock"), "w") as lock:
            json.dump({"R": {"Version": "4.4.1"}, "Packages": {"dplyr": {"Package": "dplyr", "Version": "1.1.4",
                                                                           "Source": "Repository"}}}, lock)
        with open(os.path.join(root, "DESCRIPTION"), "w") as description:
            description.write("Package: example\nVersion: 1.0\nImports: dplyr\n")
        for number, command in enumerate(commands):
            with self.subTest(command=command):
                self.assertEqual(command[0], "corvel")
                standin = StandIn(os.path.join(root, "standin%d" % number))
                # The mirror list that a --country example asks R for.
                standin.prepare(1, out="UK mirror\tUnited Kingdom\tLondon\thttps://uk.example/\n")
                words = command[1:] if "--print" in command else ["--print", *command[1:]]
                result = run_corvel(words, env=standin.env(HOME=root), cwd=root)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"install", result.stdout)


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
                 ["--gitlab", "o/r/../x"], ["--codeberg", "o/r@a..b"], ["--bitbucket", "o/r@x.lock"],
                 ["alpha==1.0.0"], ["alpha,beta"], ["alpha beta"], ["alpha@latest"], ["./missing_1.0.tar.gz"],
                 ["--", "$(touch PWNED)"], ["-l", "", "pkg"], ["--deps", "no/such/folder"], ["--libary", "L"],
                 ["--github", "https://github.com/o/r"], ["--git", "https://h.example/r;touch${IFS}PWNED"],
                 ["--git", "ssh://-oProxyCommand:touch/r"], ["--git", "file:///srv/r.git@$(id)"]]
        for words in cases:
            with self.subTest(words=words):
                result = run_corvel(words, env=self.standin.env())
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertTrue(result.stderr.startswith(b"error: "), result.stderr)
                self.assertTrue(result.stderr.endswith(b"\nRun with --help for more information.\n"), result.stderr)
        self.assertEqual(self.standin.calls(), [])

    def test_a_report_over_one_of_the_runs_inputs_is_refused(self):
        # The report would replace the user's own file: the lockfile, the project's DESCRIPTION
        # (named as the file or through its folder, by another spelling too), a local package.
        project = os.path.join(self.root, "proj")
        os.makedirs(project)
        with open(os.path.join(project, "DESCRIPTION"), "w") as f:
            f.write("Package: proj\nVersion: 1.0\n")
        lockfile = os.path.join(self.root, "renv.lock")
        with open(lockfile, "w") as f:
            f.write('{"R": {"Version": "4.2.2"}, "Packages": {}}')
        tarball = os.path.join(self.root, "pkg_1.0.tar.gz")
        with open(tarball, "wb") as f:
            f.write(b"not really")
        cases = [(["--lockfile", lockfile], lockfile, lockfile),
                 (["--deps", project], os.path.join(project, "DESCRIPTION"), os.path.join(project, "DESCRIPTION")),
                 (["--deps", project], os.path.join(self.root, ".", "proj", "DESCRIPTION"),
                  os.path.join(project, "DESCRIPTION")),
                 ([tarball], tarball, tarball)]
        for words, report, named in cases:
            with self.subTest(words=words, report=report):
                with open(named, "rb") as f:
                    before = f.read()
                result = run_corvel(["--report", report, *words], env=self.standin.env())
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(b"would replace the run's own input", result.stderr)
                with open(named, "rb") as f:
                    self.assertEqual(f.read(), before)
        self.assertEqual(self.standin.calls(), [])
        # A report beside them is fine.
        result = run_corvel(["--report", os.path.join(self.root, "r.json"), "--lockfile", lockfile],
                            env=self.standin.env())
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_odd_and_hostile_lockfiles_start_nothing(self):
        git = {"Package": "ab", "Version": "1.0", "Source": "git", "RemoteUrl": "https://git.example/ab.git",
               "RemoteSha": "0123abc"}
        cases = [
            ('{"Packages": {}, "x": %s%s}' % ("[" * 500000, "]" * 500000), "nested more than 64 levels deep"),
            ('{"Packages": {"ab": %s, "ab": %s}}' % (json.dumps(git), json.dumps(git)), "package 'ab': recorded twice"),
            (json.dumps({"Packages": {"ab": dict(git, Package="cd")}}), "package 'ab': its \"Package\" is 'cd'"),
            (json.dumps({"Packages": {"ab": dict(git, RemoteSha="HEAD")}}),
             "package 'ab': \"RemoteSha\" is not a commit hash: \"HEAD\""),
            (json.dumps({"Packages": {"ab": dict(git, RemoteUrl="https://git.example/ab.git\0")}}),
             "package 'ab': \"RemoteUrl\" holds a control character"),
            (json.dumps({"R": {"Repositories": [{"Name": "CRAN", "URL": "https://cran.example/\0x"}]}, "Packages": {}}),
             "repository 'CRAN' of \"R\".\"Repositories\": its \"URL\" holds a control character"),
        ]
        path = os.path.join(self.root, "renv.lock")
        for text, message in cases:
            with self.subTest(message):
                with open(path, "w") as out:
                    out.write(text)
                result = run_corvel(["--lockfile", path], env=self.standin.env())
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(("error: invalid lockfile '%s': %s\n" % (path, message)).encode()),
                                result.stderr)
        self.assertEqual(self.standin.calls(), [])


class RepositoryUrls(unittest.TestCase):
    """What --url, --cran and CORVEL_CRAN accept, the repository a run then names, and the
    refusals that say what to write instead; told by the expression that the stand-in R gets."""

    def setUp(self):
        require_binary(self)
        require_build_facts()
        self.root = tempfile.mkdtemp(prefix="corvel-repos-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.count = 0

    def run_with_standin(self, words, **variables):
        self.count += 1
        standin = StandIn(os.path.join(self.root, str(self.count)))
        result = run_corvel(words, env=standin.env(**variables))
        expressions = ["\n".join(args) for args in standin.expressions()]
        return result, expressions

    def test_refused_urls_say_what_to_write(self):
        cases = [
            (["--url", "notaurl", "pkg"], "for '--url <URL>': expected an http, https or file URL"),
            (["--url=cran.example.org", "pkg"], "expected an http, https or file URL"),
            (["--url", "ftp://cran.example.org/", "pkg"], "expected an http, https or file URL"),
            (["--url", "https:///cran", "pkg"], "the URL names no host"),
            (["--url", "/srv/cran", "pkg"], "a folder is written as a file URL: file:///srv/cran\n"),
            (["--url", "https://host/cran/src/contrib", "pkg"],
             "that is the repository's src/contrib folder; name the repository itself: https://host/cran/\n"),
            (["--url", "https://host/bin/windows/contrib/4.4/", "pkg"],
             "that is the repository's bin/windows folder; name the repository itself: https://host/\n"),
            (["--cran", "https://host/cran/src/contrib/", "pkg"],
             "for '--cran <URL>': that is the repository's src/contrib folder; name the repository itself: "
             "https://host/cran/\n"),
            (["--cran", "cloud", "pkg"], "for '--cran <URL>': expected an http, https or file URL"),
        ]
        for words, message in cases:
            with self.subTest(words=words):
                result, expressions = self.run_with_standin(words)
                self.assertEqual((result.returncode, result.stdout, expressions), (2, b"", []))
                self.assertTrue(result.stderr.startswith(b"error: invalid value '"), result.stderr)
                self.assertIn(message.encode(), result.stderr)

    def test_cran_and_the_variable_replace_the_default_repository(self):
        mine, other, own = "https://cran.example.org/", "file:///srv/cran", "https://own.example/"
        # (words, CORVEL_CRAN, repositories named, repositories not named)
        cases = [
            (["pkg"], None, [DEFAULT_REPOSITORY], []),
            (["pkg"], "", [DEFAULT_REPOSITORY], []),
            (["--cran", mine, "pkg"], None, [mine], [DEFAULT_REPOSITORY]),
            (["pkg"], mine, [mine], [DEFAULT_REPOSITORY]),
            (["--cran=" + other, "pkg"], mine, [other], [mine, DEFAULT_REPOSITORY]),
            (["--url", own, "--cran", "none", "pkg", "--github", "o/r", "--deps", "."], None, [own],
             [DEFAULT_REPOSITORY]),
            (["--url", own, "pkg", "--github", "o/r"], "none", [own], [DEFAULT_REPOSITORY]),
            (["--cran", "none", "--url", own, "pkg"], mine, [own], [mine, DEFAULT_REPOSITORY]),
            (["--r-repos", "--cran", mine, "pkg"], None, [mine], [DEFAULT_REPOSITORY]),
            (["--r-repos", "pkg"], "none", [], [DEFAULT_REPOSITORY]),
        ]
        for words, variable, named, not_named in cases:
            with self.subTest(words=words, variable=variable):
                variables = {} if variable is None else {"CORVEL_CRAN": variable}
                result, [expression] = self.run_with_standin(words, **variables)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                for url in named:
                    self.assertIn(r_string(url), expression)
                for url in not_named:
                    self.assertNotIn(url, expression)

    def test_leaving_cran_out_needs_another_repository(self):
        refusal = b" leaves no repository to install from: name one with --url, --bioc or --r-repos\n"
        cases = [
            (["--cran", "none", "pkg"], {}, b"error: --cran none" + refusal),
            (["--cran=none", "--github", "o/r"], {}, b"error: --cran none" + refusal),
            (["pkg"], {"CORVEL_CRAN": "none"}, b"error: CORVEL_CRAN=none" + refusal),
            (["pkg"], {"CORVEL_CRAN": "cran.example.org"},
             b"error: invalid value 'cran.example.org' in CORVEL_CRAN: expected an http, https or file URL"),
            (["--cran", "none", "--country", "de", "pkg"], {},
             b"error: '--cran' cannot be used with '--country': both choose the CRAN repository\n"),
            (["--binary", "--cran", "https://cran.example.org/", "pkg"], {},
             b"error: '--binary' cannot be used with '--cran': both choose the CRAN repository\n"),
        ]
        for words, variables, message in cases:
            with self.subTest(words=words, variables=variables):
                result, expressions = self.run_with_standin(words, **variables)
                self.assertEqual((result.returncode, result.stdout, expressions), (2, b"", []))
                self.assertTrue(result.stderr.startswith(message), result.stderr)
        # An empty command line installs nothing, so it needs no repository and still runs R.
        result, expressions = self.run_with_standin([], CORVEL_CRAN="none")
        self.assertEqual((result.returncode, len(expressions)), (0, 1), result.stderr)


MIRROR_ROW = "Local mirror\tTestland\tLoopback\thttps://mirror.example/\n"


class PrintExpression(unittest.TestCase):
    CASES = [
        [],
        ["pkg"],
        ["-l", "/tmp/lib", "--url", "https://r.example/", "--update", "aa", "bb"],
        ["--github", "o/r/sub@v1.0", "--gitlab", "g/p", "--git", "file:///srv/r.git/pkg@v2", "-l", "L", "-j", "2",
         "-s", "xx"],
        # Package words are names now; what a user can write freely goes into libraries and URLs.
        ["-l", "C:\\R lib\\", *[word for url in ['q"uote', "back\\slash", "tab\there", "til~+~de", "star*", "[x]",
                                                  "\u00e9\u6771\U0001f389", "line\nfeed", "\u202e", "$(touch PWNED)", "-x"]
                                for word in ("--url", "file:///" + url)], "pkg"],
    ]

    def setUp(self):
        require_binary(self)
        self.root = tempfile.mkdtemp(prefix="corvel-print-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.count = 0

    def standin(self):
        self.count += 1
        return StandIn(os.path.join(self.root, str(self.count)))

    def expression_given_to_r(self, words, **files):
        """The script that --print should show for what R gets: the statements alone when they
        need none of corvel's own R, else the statements first, then corvel's R."""
        standin = self.standin()
        standin.prepare(1, **files)
        result = run_corvel(words, env=standin.env())
        self.assertEqual(result.returncode, 0, result.stderr)
        start = standin.calls()[-1]
        # What R's front end would change comes in the variable, all else in the -e argument.
        statements = start.get("expression_variable", start["argv"][1]).encode("utf-8", "surrogateescape")
        if "code_variable" not in start:
            return statements
        return b"statements <- quote({\n" + statements + b"\n})\n\n" + start["code_variable"].encode("utf-8")

    def assert_prints(self, out, expected):
        if out.startswith(b"# "):
            self.assertIn(expected, out)
            self.assertTrue(out.endswith(b"}\n"), out[-200:])
            # The statements stand first, in the first lines.
            self.assertLess(out.index(b"statements <- quote({"), 400)
        else:
            self.assertEqual(out, expected + b"\n")

    def printed(self, words, **files):
        """Standard output of the run with --print, and the stand-in's starts; `files` are
        what its first start plays."""
        standin = self.standin()
        standin.prepare(1, **files)
        result = run_corvel(["--print", *words], env=standin.env())
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        return result.stdout, standin.calls()

    def test_prints_the_expression_that_r_gets_and_starts_nothing(self):
        for words in self.CASES:
            with self.subTest(words=words):
                out, starts = self.printed(words)
                self.assert_prints(out, self.expression_given_to_r(words))
                self.assertEqual(starts, [])

    def test_mirror_is_chosen_first_and_its_listing_stays_out_of_the_script(self):
        # Two mirrors and no terminal: the listing and the auto-select line, both on standard
        # error, so that `corvel -c X --print pkg > file` writes only the script.
        rows = MIRROR_ROW + MIRROR_ROW.replace("Local", "Other").replace("mirror.example", "other.example")
        words = ["--country", "testland", "--url", "https://r.example/", "pkg"]
        standin = self.standin()
        standin.prepare(1, out=rows)
        result = run_corvel(["--print", *words], env=standin.env())
        self.assertEqual(result.returncode, 0, result.stderr)
        starts = standin.calls()
        self.assertEqual(len(starts), 1)
        self.assertIn("getCRANmirrors", starts[0].get("expression_variable", starts[0]["argv"][1]))
        expression = self.expression_given_to_r(words, out=rows)
        self.assertIn(b"https://mirror.example/", expression)
        self.assert_prints(result.stdout, expression)
        self.assertTrue(result.stderr.startswith(b"Matched CRAN mirrors for 'testland':\n1. "), result.stderr)
        self.assertIn(b"auto-selecting #1 -> https://mirror.example/\n", result.stderr)
        if not have_rscript():
            self.skipTest("R is not installed")
        script = os.path.join(self.root, "install.R")
        with open(script, "wb") as f:
            f.write(result.stdout)
        parsed = subprocess.run(["Rscript", "-e", "invisible(parse('%s'))" % script], env=r_env(self.root),
                                capture_output=True, timeout=120)
        self.assertEqual(parsed.returncode, 0, parsed.stderr)

    def test_printed_expressions_parse_in_r(self):
        if not have_rscript():
            self.skipTest("R is not installed")
        # A long list too: beyond R's own limit for -e, the full expression is still printed.
        names = ["nosuchpkg%d" % i for i in range(1500)]
        cases = self.CASES + [names]
        files = []
        for i, words in enumerate(cases):
            out, _ = self.printed(words)
            path = os.path.join(self.root, "printed%d.R" % i)
            with open(path, "wb") as f:
                f.write(out)
            files.append(path)
        self.assertIn(b'"nosuchpkg1499"', out)
        program = ("for (f in commandArgs(TRUE)) { e <- parse(file = f, encoding = 'UTF-8', keep.source = FALSE); "
                   "cat(length(e) > 0, '\\n') }")
        result = subprocess.run(["Rscript", "-e", program, *files], env=r_env(self.root), capture_output=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(result.stdout.decode().split(), ["TRUE"] * len(files))

if __name__ == "__main__":
    unittest.main()
