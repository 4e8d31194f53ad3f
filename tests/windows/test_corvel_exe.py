"""corvel.exe as a Windows user meets it, run under wine when cross-built.

A small launcher starts corvel.exe with a UTF-16 command line built here and reports its
full 32-bit exit code (a POSIX parent of wine only sees 8 bits of it). A stand-in
Rscript.exe records the command line it was given and plays prepared answers; see
rscript_stand_in.cpp for its files. Paths handed to Windows programs are Windows paths: under
wine the drive Z: is the root of the file system.
"""

import json
import os
import pty
import random
import re
import select
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from harness import DEFAULT_REPOSITORY, EMULATOR, StandInCalls, host_command, mirror_list_script, r_strings, require_build_facts

CORVEL_EXE = os.environ.get("CORVEL_EXE", "")
STAND_IN = os.environ.get("CORVEL_STAND_IN", "")
LAUNCH = os.environ.get("CORVEL_LAUNCH", "")
PLATFORM_PROBE = os.environ.get("CORVEL_PLATFORM_PROBE", "")
WINE = bool(EMULATOR)  # false when the programs run on Windows itself

TIMEOUT = 120
NOT_FOUND = b'Error: Error { kind: NotFound, message: "program not found" }\n'
# On Windows the report is followed by one line naming where corvel looked for R.
NOT_FOUND_WITH_HINT = re.compile(re.escape(NOT_FOUND) + rb"hint: [^\n]*PATH[^\n]*SOFTWARE\\R-core\\R64[^\n]*\n")

# Values that a shell would act on; they must reach R as text and do nothing else. Package
# words are names only, so these travel as repository URLs, which take any text.
INJECTION_PROBES = ["&echo x", ">file.txt", "%PATH%", "!TMP!", '"&whoami', "^", "a|b", "(x)", "/x"]

_session = {}


def setUpModule():
    missing = [name for name, value in (("CORVEL_EXE", CORVEL_EXE), ("CORVEL_STAND_IN", STAND_IN),
                                        ("CORVEL_LAUNCH", LAUNCH), ("CORVEL_PLATFORM_PROBE", PLATFORM_PROBE))
               if not value]
    if missing:
        raise unittest.SkipTest("run through ctest; not set: " + ", ".join(missing))
    require_build_facts()
    root = tempfile.mkdtemp(prefix="corvel-windows-")
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    _session.update(root=root, env=env)
    # The first start in a new wine prefix fills it, which takes a while; do it before the
    # first test's clock starts.
    subprocess.run(host_command(LAUNCH), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=600)


def tearDownModule():
    if "root" in _session:
        shutil.rmtree(_session["root"], ignore_errors=True)


def win(path):
    """The Windows form of local `path`."""
    path = os.path.abspath(path)
    return "Z:" + path.replace("/", "\\") if WINE else path


class Result:
    def __init__(self, status, out, err, stand_in):
        self.status, self.out, self.err = status, out, err
        self.calls = stand_in.calls()
        self.stdin_seen = stand_in.stdin_seen


class World:
    """A folder of one test: bin/ holds a stand-in Rscript.exe, calls/ what it records and
    plays, cwd/ the working directory."""

    def __init__(self, test):
        self.dir = tempfile.mkdtemp(dir=_session["root"])
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.bin = self.folder("bin")
        self.stand_in = StandInCalls(self.folder("calls"))
        self.calls = self.stand_in.dir
        self.cwd = self.folder("cwd")
        self.rscript = self.plant(self.bin)

    def folder(self, name):
        path = os.path.join(self.dir, name)
        os.makedirs(path, exist_ok=True)
        return path

    def plant(self, folder, name="Rscript.exe"):
        path = os.path.join(folder, name)
        shutil.copyfile(STAND_IN, path)
        return path

    def prepare(self, call, **files):
        """Files that the stand-in's start number `call` plays: out, err, status, noise, stdin."""
        self.stand_in.prepare(call, **files)

    def run(self, program, args, *, path=None, stdin=b"", command_line=None, options=(), env=None,
            stdout=subprocess.PIPE):
        """Start `program` with `args` through the launcher; PATH is `path` (local folders),
        the stand-in's folder by default."""
        path = [self.bin] if path is None else path
        # Each run numbers the stand-in's starts from 1 again.
        self.stand_in.forget()
        if command_line is None:
            command_line = subprocess.list2cmdline([win(program)] + list(args))
        settings = {"PATH": ";".join(win(p) if os.path.isabs(p) else p for p in path),
                    "STAND_IN_DIR": win(self.calls)}
        settings.update(env or {})
        launch_args = [win(os.path.join(self.dir, "status")), "--cd", win(self.cwd)]
        for name, value in settings.items():
            launch_args += ["--set", name, value.encode().hex()]
        hex_command_line = command_line.encode("utf-16-le", "surrogatepass").hex()
        if len(hex_command_line) > 16000:
            # Longer than the launcher's own command line may be.
            with open(os.path.join(self.dir, "command_line.hex"), "w") as f:
                f.write(hex_command_line)
            hex_command_line = "@" + win(os.path.join(self.dir, "command_line.hex"))
        launch_args += list(options) + [hex_command_line]
        # The launcher ends with 0 once it has saved the program's status, whatever that is. Any
        # other end is its own or wine's, never the program's: now and then, under load, wine
        # fails to start it, with no word or with "wine client error". Such a start is tried again.
        for _ in range(3):
            proc = subprocess.run(host_command(LAUNCH, launch_args), env=_session["env"], input=stdin,
                                  stdout=stdout, stderr=subprocess.PIPE, timeout=TIMEOUT)
            if proc.returncode == 0:
                break
            self.stand_in.forget()
        if proc.returncode != 0:
            raise AssertionError("launcher failed with status %d: %r" % (proc.returncode, proc.stderr))
        with open(os.path.join(self.dir, "status")) as f:
            status = int(f.read())
        return Result(status, proc.stdout, proc.stderr, self.stand_in)

    def corvel(self, *args, **kwargs):
        return self.run(CORVEL_EXE, args, **kwargs)

    def recorded_calls(self):
        return self.stand_in.calls()


class WindowsTestCase(unittest.TestCase):
    def setUp(self):
        self.world = World(self)

    def assert_started_rscript(self, call, rscript=None):
        """`call` started `rscript` (the world's own by default), and both of Windows' argument
        parsers read its command line alike. Returns the arguments after the program."""
        self.assertEqual(call["argv"], call["crt_argv"])
        self.assertEqual(call["argv"][0].lower(), win(rscript or self.world.rscript).lower())
        return call["argv"][1:]

    def assert_not_found(self, result):
        self.assertEqual((result.status, result.out, result.calls), (1, b"", []))
        self.assertIsNotNone(NOT_FOUND_WITH_HINT.fullmatch(result.err), result.err)

    def install_expression(self, result):
        self.assertEqual(len(result.calls), 1, result.err)
        args = self.assert_started_rscript(result.calls[0])
        self.assertEqual(args[0], "-e")
        self.assertEqual(len(args), 2)
        # An install run carries corvel's R helpers, past R's -e buffer: its expression comes in
        # the variable, which the argument then runs.
        if "expression_variable" in result.calls[0]:
            return bytes.fromhex(result.calls[0]["expression_variable"]).decode()
        return args[1]


class ExpressionTests(WindowsTestCase):
    def assert_urls_reach_r(self, urls):
        # A repository URL takes any text after its scheme.
        urls = ["file:///" + url for url in urls]
        result = self.world.corvel(*[word for url in urls for word in ("--url", url)], "pkg")
        self.assertEqual((result.status, result.out, result.err), (0, b"", b""))
        expression = self.install_expression(result)
        listed = 'install.packages(corvel$to_install(run), repos = c(' + ", ".join(r_strings(urls + [DEFAULT_REPOSITORY])) + ")"
        self.assertIn(listed, expression)

    def test_random_urls_reach_r_byte_for_byte(self):
        alphabet = list("abcXYZ019._") + [" ", "\t", "\n", "\r", '"', "\\", "\\\\", '\\"', "'", "&", "|", "<", ">",
                                          "^", "%", "!", "(", ")", ";", ",", "=", "*", "?", "ü", "ã", "日本", "😀"]
        seed = random.randrange(1 << 30)
        rng = random.Random(seed)
        for _ in range(20):
            urls = ["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 10))) for _ in range(rng.randint(1, 3))]
            with self.subTest(seed=seed, urls=urls):
                self.assert_urls_reach_r(urls)

    def test_urls_with_trailing_backslashes_and_quotes_reach_r(self):
        for urls in (["dir\\"], ["a\\\\", "b"], ['q"'], ['\\"'], ["two words\\"], ["Zürich", "São Paulo"]):
            with self.subTest(urls=urls):
                self.world = World(self)
                self.assert_urls_reach_r(urls)

    def test_injection_probes_arrive_unchanged_and_run_nothing(self):
        self.assert_urls_reach_r(INJECTION_PROBES)
        self.assertEqual(os.listdir(self.world.cwd), [])

    def test_lines_end_in_a_line_feed_alone(self):
        for args in (["--help"], ["--version"]):
            with self.subTest(args=args):
                result = self.world.corvel(*args)
                self.assertEqual(result.status, 0)
                self.assertTrue(result.out.endswith(b"\n"))
                self.assertNotIn(b"\r", result.out)

    def test_invalid_unicode_on_the_command_line_is_a_usage_error(self):
        for args in (["pkg\ud800"], ["--library", "\udc00lib", "pkg"], ["\udc00\ud800"]):
            with self.subTest(args=[a.encode("utf-16-le", "surrogatepass").hex() for a in args]):
                result = self.world.corvel(*args)
                self.assertEqual(result.status, 2)
                self.assertEqual(result.out, b"")
                self.assertNotEqual(result.err, b"")
                self.assertEqual(result.calls, [])


class CommandLineTests(WindowsTestCase):
    def test_option_and_git_value_forms_are_accepted_or_refused_alike(self):
        for args in (["-j", "2", "-s", "pkg"], ["--jobs=1024", "--skip-installed", "pkg"], ["-sj4", "pkg"],
                     ["--github", "o/r/sub/dir@v1.0", "--codeberg= o/r@feature/x "],
                     ["--deps=.", "--suggests", "--bioc"]):
            with self.subTest(args=args):
                self.world = World(self)
                result = self.world.corvel(*args)
                self.assertEqual((result.status, result.out, result.err), (0, b"", b""))
                self.install_expression(result)
        for args in (["-j", "0", "pkg"], ["--jobs=+2", "pkg"], ["-s", "-s", "pkg"], ["--github", "o/r@-x"],
                     ["--gitlab", "a/b&calc"], ["--bitbucket", "o/r/..@x"], ["--suggests", "pkg"],
                     ["--deps", "a", "--deps", "b"]):
            with self.subTest(args=args):
                result = self.world.corvel(*args)
                self.assertEqual(result.status, 2)
                self.assertEqual(result.out, b"")
                self.assertTrue(result.err.startswith(b"error: "), result.err)
                self.assertEqual(result.calls, [])

    def test_print_writes_the_expression_that_r_would_get(self):
        # --deps takes a folder that is there; Windows allows no '"' in its name.
        project = "my project\\ü'"

        def world():
            fresh = World(self)
            os.makedirs(os.path.join(fresh.cwd, "my project", "ü'"))
            return fresh

        for args in (["-l", "C:\\R lib\\", "--github", "o/r@v1", "--url", "file:///Zürich", "--url", 'file:///q"uote', "pkg"],
                     ["--deps", project, "--suggests", "--bioc", "-j", "2", "--github", "o/r", "pkg"]):
            with self.subTest(args=args):
                self.world = world()
                expression = self.install_expression(self.world.corvel(*args))
                self.world = world()
                result = self.world.corvel("--print", *args)
                self.assertEqual((result.status, result.err), (0, b""))
                # The statements first, as R gets them, then corvel's own R.
                out = result.out.replace(b"\r\n", b"\n")
                self.assertIn(b"statements <- quote({\n" + expression.encode() + b"\n})\n", out)
                self.assertLess(out.index(b"statements <- quote({"), 400)
                self.assertIn(b"\ncorvel <- local({", out)
                self.assertEqual(result.calls, [])
        self.assertIn("deps = %s" % r_strings([project])[0], expression)
        self.assertIn("bioc = TRUE", expression)
        self.assertEqual(expression.count("install.packages(\"remotes\""), 1)

    def test_system_requirements_are_for_linux_alone(self):
        for option in ("--sysreqs", "--sysreqs-install"):
            with self.subTest(option):
                self.world = World(self)
                result = self.world.corvel(option, "pkg")
                self.assertEqual(result.status, 0)
                self.assertEqual(result.err.replace(b"\r\n", b"\n").decode(),
                                 "warning: %s works only on Linux, where R packages build against the "
                                 "distribution's own libraries; installing without it\n" % option)
                expression = self.install_expression(result)
                self.assertIn('install.packages(corvel$to_install(run)', expression)
                self.assertNotIn("sysreqs", expression)
                self.assertNotIn("system_requirements", expression)


class ExitStatusTests(WindowsTestCase):
    def test_r_status_becomes_the_exit_code_unchanged(self):
        for status in (0, 1, 3, 255, 256, 259, 0xC0000005, 0xC000013A, 0xFFFFFFFF):
            with self.subTest(status=hex(status)):
                self.world = World(self)
                self.world.prepare(1, status=str(status))
                result = self.world.corvel("ggplot2")
                self.assertEqual(result.status, status)
                self.assertEqual((result.out, result.err), (b"", b""))
                self.assertEqual(len(result.calls), 1)


class ReportTests(WindowsTestCase):
    def test_report_on_standard_output_moves_rs_output_to_standard_error(self):
        # The stand-in writes no report: corvel writes its own, with R's status.
        self.world.prepare(1, out=b"R's own output\n", err=b"R's error\n", status="3")
        result = self.world.corvel("--report", "-", "pkg")
        self.assertEqual(result.status, 3)
        report = json.loads(result.out)
        self.assertEqual((report["exit_status"], report["packages"]), (3, []))
        self.assertEqual(result.err, b"R's own output\nR's error\n")

    def test_a_report_file_is_replaced_with_this_runs_report(self):
        path = os.path.join(self.world.cwd, "report.json")
        with open(path, "w") as f:
            f.write('{"exit_status": 0, "stale": true}\n')
        self.world.prepare(1, out=b"R's own output\n", status="5")
        result = self.world.corvel("--report", "report.json", "pkg")
        self.assertEqual((result.status, result.out), (5, b"R's own output\n"))
        with open(path) as f:
            report = json.load(f)
        self.assertEqual(report["exit_status"], 5)
        self.assertNotIn("stale", report)
        self.assertEqual(os.listdir(self.world.cwd), ["report.json"])


class LongExpressionTests(WindowsTestCase):
    def test_expression_beyond_r_buffer_travels_in_a_variable(self):
        names = ["pkg%05d" % i for i in range(500)]
        result = self.world.corvel("-l", "L", *names)
        self.assertEqual(result.status, 0, result.err)
        self.assertEqual(len(result.calls), 1)
        args = self.assert_started_rscript(result.calls[0])
        self.assertEqual(args[0], "-e")
        self.assertIn("CORVEL_EXPRESSION", args[1])
        carried = bytes.fromhex(result.calls[0]["expression_variable"]).decode()
        # The run's request lists them, and its install reads them from there.
        self.assertIn("packages = c(%s)" % ", ".join(r_strings(names)), re.sub(r",\n +", ", ", carried))

    def test_ten_thousand_packages_reach_r_and_a_run_past_the_limit_is_refused(self):
        # A Windows command line holds at most 32,767 characters, a few thousand names; ten
        # thousand packages come from a lockfile, and reach R in several variables.
        def lockfile(count):
            path = os.path.join(self.world.cwd, "renv.lock")
            packages = {"pkg%05d" % i: {"Package": "pkg%05d" % i, "Version": "1.0.0", "Source": "Repository"}
                        for i in range(count)}
            with open(path, "w") as f:
                json.dump({"R": {"Version": "4.4.0"}, "Packages": packages}, f)
            return "renv.lock"

        result = self.world.corvel("-l", "L", "--lockfile", lockfile(10_000))
        self.assertEqual(result.status, 0, result.err)
        carried = bytes.fromhex(result.calls[0]["expression_variable"]).decode()
        self.assertEqual(carried.count('= "1.0.0"'), 10_000)
        self.assertIn('"pkg09999" = "1.0.0"', carried)
        self.assertIn("finish <- function(run)", bytes.fromhex(result.calls[0]["code_variable"]).decode())
        # Past what a new process can be handed on every system, a plain refusal.
        self.world = World(self)
        result = self.world.corvel("-l", "L", "--lockfile", lockfile(40_000))
        self.assertEqual((result.status, result.calls), (2, []))
        self.assertTrue(result.err.startswith(b'Error: "the run is too large to hand to R ('), result.err)
        self.assertTrue(result.err.endswith(b"hint: install the packages in several runs\n"), result.err)

    def test_short_expression_is_the_argument(self):
        # With nothing to install, the expression is the library preamble alone.
        result = self.world.corvel()
        self.assertNotIn("expression_variable", result.calls[0])
        self.assertTrue(self.install_expression(result).startswith("personal_lib <- local({"))


class JobTests(WindowsTestCase):
    def test_killing_corvel_ends_r(self):
        self.world.prepare(1, sleep="6000")
        log = os.path.join(self.world.calls, "calls.jsonl")
        outcome = {}
        runner = threading.Thread(target=lambda: outcome.update(result=self.world.corvel("pkg")))
        runner.start()
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(log):
            self.assertLess(time.monotonic(), deadline, "the stand-in did not start")
            time.sleep(0.1)
        killed = subprocess.run(host_command("taskkill", ["/F", "/IM", os.path.basename(CORVEL_EXE)]), env=_session["env"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        self.assertIn(b"terminated", killed.stdout, killed)
        runner.join(TIMEOUT)
        # The launcher saw corvel end (with whatever code taskkill gave it).
        self.assertIn("result", outcome)
        # Long enough for a surviving stand-in to wake and say so.
        time.sleep(8)
        self.assertFalse(os.path.exists(os.path.join(self.world.calls, "call1.woke")))


class ProgramSearchTests(WindowsTestCase):
    def shadow_folder(self):
        """A folder with everything but an Rscript.exe that a search by PATHEXT would start:
        batch files that leave a marker when run, a .com and an extensionless copy of the
        stand-in, and a folder named Rscript.exe."""
        shadow = self.world.folder("shadow")
        self.marker = os.path.join(self.world.dir, "batch-file-ran")
        batch = '@echo off\r\necho ran > "%s"\r\n' % win(self.marker)
        for name in ("Rscript.bat", "Rscript.cmd", "Rscript.bat. ", "Rscript.cmd . ", "Rscript.BAT"):
            with open(os.path.join(shadow, name), "w", newline="") as f:
                f.write(batch)
        self.world.plant(shadow, "Rscript.com")
        self.world.plant(shadow, "Rscript")
        os.makedirs(os.path.join(shadow, "Rscript.exe"))
        return shadow

    def test_missing_rscript_is_reported_as_not_found(self):
        result = self.world.corvel("ggplot2", path=[self.world.cwd])
        self.assert_not_found(result)

    def test_only_an_exe_on_path_is_started(self):
        shadow = self.shadow_folder()
        pathext = {"PATHEXT": ".COM;.BAT;.CMD;.EXE"}
        result = self.world.corvel("ggplot2", path=[shadow, self.world.bin], env=pathext)
        self.assertEqual((result.status, result.err), (0, b""))
        self.install_expression(result)
        self.assertFalse(os.path.exists(self.marker))

        result = self.world.corvel("ggplot2", path=[shadow], env=pathext)
        self.assert_not_found(result)
        self.assertEqual(result.calls, [])
        self.assertFalse(os.path.exists(self.marker))

    def test_current_directory_is_searched_only_when_path_names_it(self):
        planted = self.world.plant(self.world.cwd)
        empty = self.world.folder("empty")
        result = self.world.corvel("ggplot2", path=[empty])
        self.assert_not_found(result)

        result = self.world.corvel("ggplot2", path=[empty, "."])
        self.assertEqual((result.status, result.err), (0, b""))
        self.assertEqual(len(result.calls), 1)
        self.assert_started_rscript(result.calls[0], planted)

    def test_quoted_path_entries_are_searched(self):
        spaced = self.world.folder("R 4.4; bin")
        rscript = self.world.plant(spaced)
        result = self.world.corvel("ggplot2", path=['"%s"' % win(spaced)])
        self.assertEqual((result.status, result.err), (0, b""))
        self.assert_started_rscript(result.calls[0], rscript)

    def test_other_start_failures_are_reported_with_the_system_message(self):
        with open(self.world.rscript, "wb") as f:
            f.write(b"this is not a program\n")
        result = self.world.corvel("ggplot2")
        self.assertEqual((result.status, result.out), (1, b""))
        match = re.fullmatch(rb'Error: Os \{ code: (\d+), kind: (\w+), message: "(.+)" \}\n', result.err)
        self.assertIsNotNone(match, result.err)
        self.assertNotEqual(match.group(1), b"2")
        self.assertFalse(match.group(3).endswith((b" ", b"\\r", b"\\n", b".\\r\\n")), result.err)


class RegistryTests(WindowsTestCase):
    """R's installer records its folder in the registry and leaves PATH alone."""

    ROOT = "HKCU\\SOFTWARE\\R-core"

    def reg(self, *args):
        subprocess.run(host_command("reg", list(args)), env=_session["env"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT, check=True)

    def record(self, key, folder):
        self.reg("add", self.ROOT + "\\" + key, "/v", "InstallPath", "/t", "REG_SZ", "/d", win(folder), "/f")

    def setUp(self):
        super().setUp()
        # Only this class writes these keys; they go again so that no other test finds an R.
        self.addCleanup(subprocess.run, host_command("reg", ["delete", self.ROOT, "/f"]), env=_session["env"],
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        timeout=TIMEOUT)
        self.nothing_on_path = [self.world.folder("empty")]

    def installed_r(self, name, bin_folder="bin"):
        """A folder as R's installer leaves it, with the stand-in at `bin_folder`; gives the
        folder and the stand-in's path."""
        folder = self.world.folder(name)
        programs = os.path.join(folder, *bin_folder.split("/"))
        os.makedirs(programs)
        return folder, self.world.plant(programs)

    def test_the_recorded_r_is_started_when_path_has_none(self):
        folder, rscript = self.installed_r("R-4.2.2")
        self.record("R", folder)
        result = self.world.corvel("ggplot2", path=self.nothing_on_path)
        self.assertEqual((result.status, result.err), (0, b""))
        self.assertEqual(len(result.calls), 1)
        self.assert_started_rscript(result.calls[0], rscript)

        # An Rscript.exe on PATH still comes first.
        result = self.world.corvel("ggplot2")
        self.assertEqual((result.status, result.err), (0, b""))
        self.assert_started_rscript(result.calls[0])

    def test_the_newest_version_subkey_is_used_with_its_x64_folder(self):
        older, _ = self.installed_r("R-4.9.1")
        newer, rscript = self.installed_r("R-4.10.0", "bin/x64")
        self.record("R64\\4.9.1", older)
        self.record("R64\\4.10.0", newer)
        result = self.world.corvel("ggplot2", path=self.nothing_on_path)
        self.assertEqual((result.status, result.err), (0, b""))
        self.assertEqual(len(result.calls), 1)
        self.assert_started_rscript(result.calls[0], rscript)

    def test_a_record_without_rscript_is_not_found_with_the_hint(self):
        self.record("R", self.world.folder("R-removed"))
        self.assert_not_found(self.world.corvel("ggplot2", path=self.nothing_on_path))


class MirrorChoiceTests(WindowsTestCase):
    ROWS = ("Wirtschaftsuniversität Wien\tAustria\tWien\thttps://cran.wu.ac.at/\r\n"
            "CSIRO\tAustralia\tMelbourne\thttps://cran.csiro.au/\n"
            "USP\tBrazil\tSão Paulo\thttps://vps.fmvz.usp.br/CRAN/\n"
            "Some warning that is no row\n")

    def test_rows_are_parsed_and_the_first_match_auto_selected(self):
        self.world.prepare(1, out=self.ROWS, noise="30", stdin="")
        self.world.prepare(2, stdin="")
        result = self.world.corvel("--country", "austria", "ggplot2", stdin=b"2\nmore input\n")
        self.assertEqual((result.status, result.err), (0, b""))
        self.assertEqual(result.out.decode(),
                         "Matched CRAN mirrors for 'austria':\n"
                         "1. Austria - Wien (Wirtschaftsuniversität Wien) -> https://cran.wu.ac.at/\n"
                         "2. Australia - Melbourne (CSIRO) -> https://cran.csiro.au/\n"
                         "Non-interactive mode: auto-selecting #1 -> https://cran.wu.ac.at/\n")
        self.assertEqual(len(result.calls), 2)
        self.assertEqual(self.assert_started_rscript(result.calls[0]), ["-e", mirror_list_script()])
        self.assert_started_rscript(result.calls[1])
        install = bytes.fromhex(result.calls[1]["expression_variable"]).decode()
        self.assertIn('repos = c("https://cran.wu.ac.at/")', install)
        # The mirror list reads nothing; the install shares our standard input.
        self.assertEqual(result.stdin_seen(1), b"")
        self.assertEqual(result.stdin_seen(2), b"2\nmore input\n")

    def test_single_match_shows_non_ascii_names_as_utf8(self):
        self.world.prepare(1, out=self.ROWS)
        result = self.world.corvel("--country", "são paulo", "ggplot2")
        self.assertEqual((result.status, result.err), (0, b""))
        self.assertEqual(result.out,
                         "Matched CRAN mirrors for 'são paulo':\n"
                         "1. Brazil - São Paulo (USP) -> https://vps.fmvz.usp.br/CRAN/\n".encode())

    def test_failing_mirror_query_reports_r_error_text(self):
        self.world.prepare(1, status="1", err="Error in getCRANmirrors(): no internet\r\n")
        result = self.world.corvel("--country", "austria", "ggplot2")
        self.assertEqual((result.status, result.out), (1, b""))
        self.assertEqual(result.err, b'Error: "failed to retrieve CRAN mirrors: Error in getCRANmirrors(): no internet"\n')
        self.assertEqual(len(result.calls), 1)

    def test_failed_write_to_standard_output_ends_with_101(self):
        self.world.prepare(1, out=self.ROWS)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = self.world.corvel("--country", "austria", "ggplot2", stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(result.status, 101)
        self.assertNotEqual(result.err, b"")
        self.assertEqual(len(result.calls), 1)

    def test_missing_standard_handles_swallow_output(self):
        self.world.prepare(1, out=self.ROWS)
        result = self.world.corvel("--country", "austria", "ggplot2", options=["--no-stdout"])
        self.assertEqual((result.status, result.out, result.err), (0, b"", b""))
        self.assertEqual(len(result.calls), 2)

        result = self.world.corvel("ggplot2", path=[self.world.cwd], options=["--no-stderr"])
        self.assertEqual((result.status, result.out, result.err), (1, b"", b""))


@unittest.skipUnless(WINE, "needs wine, which shows a program a POSIX pseudo-terminal as its console")
class ConsoleTests(WindowsTestCase):
    """corvel.exe on a console: wine gives a program whose terminal is a pseudo-terminal a
    console, so the mirror prompt shows and the answer is typed."""

    PROMPT = "Select repository number [1]:"

    def on_console(self, args, answers):
        """Run corvel.exe with `args` on a console; each time the prompt shows, type the next of
        `answers` and Enter. Returns the exit status and what the console showed."""
        env = dict(_session["env"], STAND_IN_DIR=win(self.world.calls), WINEPATH=win(self.world.bin),
                   LANG="C.UTF-8")
        pid, terminal = pty.fork()
        if pid == 0:
            import tty
            tty.setraw(0)  # the console does its own line editing
            os.execvpe(EMULATOR[0], host_command(CORVEL_EXE, list(args)), env)
        shown = b""
        answers = list(answers)
        typed = 0
        deadline = time.monotonic() + TIMEOUT
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([terminal], [], [], 0.5)
                if ready:
                    try:
                        data = os.read(terminal, 4096)
                    except OSError:  # the program has ended
                        break
                    if not data:
                        break
                    shown += data
                if answers and self.readable(shown).count(self.PROMPT) > typed:
                    os.write(terminal, answers.pop(0).encode() + b"\r")
                    typed += 1
        finally:
            if time.monotonic() >= deadline:
                os.kill(pid, 9)
            _, status = os.waitpid(pid, 0)
            os.close(terminal)
        return os.waitstatus_to_exitcode(status), self.readable(shown)

    @staticmethod
    def readable(shown):
        """The console's text without its cursor and colour sequences, lines ending in LF."""
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).replace(b"\r\n", b"\n")
        return text.decode("utf-8", "replace")

    def test_prompt_takes_the_typed_answer(self):
        self.world.prepare(1, out=MirrorChoiceTests.ROWS)
        status, shown = self.on_console(["--country", "austria", "ggplot2"], ["x", "2"])
        self.assertEqual(status, 0, shown)
        self.assertIn("Matched CRAN mirrors for 'austria':\n"
                      "1. Austria - Wien (Wirtschaftsuniversität Wien) -> https://cran.wu.ac.at/\n"
                      "2. Australia - Melbourne (CSIRO) -> https://cran.csiro.au/\n", shown)
        self.assertIn("Invalid selection. Choose a number between 1 and 2.\n", shown)
        self.assertEqual(shown.count(self.PROMPT), 2)
        calls = self.world.recorded_calls()
        self.assertEqual(len(calls), 2)
        self.assertIn('repos = c("https://cran.csiro.au/")', bytes.fromhex(calls[1]["expression_variable"]).decode())

    def test_end_of_input_on_the_console_takes_the_first_match(self):
        self.world.prepare(1, out=MirrorChoiceTests.ROWS)
        status, shown = self.on_console(["--country", "austria", "ggplot2"], ["\x1a"])
        self.assertEqual(status, 0, shown)
        calls = self.world.recorded_calls()
        self.assertEqual(len(calls), 2)
        self.assertIn('repos = c("https://cran.wu.ac.at/")', bytes.fromhex(calls[1]["expression_variable"]).decode())


class PlatformProcessTests(WindowsTestCase):
    """The process functions of the platform layer, driven through a probe program with
    argument lists that corvel's own expressions never hold (empty arguments, trailing
    backslashes)."""

    ARGUMENTS = ["", "a b", "tab\tline\nfeed\vvt", 'q"', '\\"', "\\\\\\", "ends in \\", "\\", '""',
                 "&echo x", "%PATH%", "Zürich 日本 😀", " ", "-e"]

    def probe(self, mode, args, options=(), stdin=b""):
        result = self.world.run(PLATFORM_PROBE, [mode] + list(options) + [a.encode().hex() for a in args],
                                stdin=stdin)
        last = result.out.rstrip(b"\n").rsplit(b"\n", 1)[-1].decode()
        self.assertTrue(last.startswith("result "), result.out)
        fields = dict(field.split("=", 1) for field in last[len("result "):].split(" "))
        if "error" in fields:
            fields["error"] = bytes.fromhex(fields["error"]).decode()
        for key in ("out", "err"):
            if key in fields:
                fields[key] = bytes.fromhex(fields[key])
        return result, fields

    def test_arguments_reach_the_child_unchanged(self):
        for mode in ("run", "capture"):
            with self.subTest(mode=mode):
                self.world = World(self)
                result, fields = self.probe(mode, self.ARGUMENTS)
                self.assertEqual(fields["status"], "0")
                self.assertEqual(self.assert_started_rscript(result.calls[0]), self.ARGUMENTS)

    def test_capture_returns_both_streams_whole(self):
        every_byte = bytes(range(256)) * 4
        self.world.prepare(1, noise="40", out=every_byte, err=b"tail\r\n", status=str(0xC0000005))
        _, fields = self.probe("capture", ["-e", "x"])
        self.assertEqual(fields["status"], str(0xC0000005))
        noise = b"noise without any tab, to be skipped\n" * 2000 * 40
        self.assertEqual(fields["out"], noise + every_byte)
        self.assertEqual(fields["err"], noise + b"tail\r\n")

    def test_captured_child_reads_empty_input_and_inherits_nothing_else(self):
        for mode, expected_input in (("capture", b""), ("run", b"typed ahead\n")):
            with self.subTest(mode=mode):
                self.world = World(self)
                self.world.prepare(1, stdin="")
                result, fields = self.probe(mode, ["-e", "x"], options=["--with-inheritable-handle"],
                                            stdin=b"typed ahead\n")
                self.assertEqual(fields["status"], "0")
                self.assertEqual(result.stdin_seen(1), expected_input)
                self.assertIs(result.calls[0]["test_handle_open"], False)

    def test_missing_program_is_not_found_in_both_modes(self):
        for mode in ("run", "capture"):
            with self.subTest(mode=mode):
                os.remove(self.world.rscript) if os.path.exists(self.world.rscript) else None
                _, fields = self.probe(mode, ["-e", "x"])
                self.assertEqual(fields["error"], 'Error { kind: NotFound, message: "program not found" }')


if __name__ == "__main__":
    unittest.main()
