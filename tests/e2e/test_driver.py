"""The run driver against a stand-in Rscript: what reaches R, exit codes, error lines, and the
process hygiene that no real R can show."""

import fcntl
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import textwrap
import time
import unittest

from harness import DEFAULT_REPOSITORY, VERSION, StandIn, r_strings, require_binary, require_build_facts, run_corvel


class StandInCase(unittest.TestCase):
    def setUp(self):
        require_binary(self)
        require_build_facts()
        self.root = tempfile.mkdtemp(prefix="corvel-driver-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.standin = StandIn(self.root)


class ExpressionReachesR(StandInCase):
    def test_expression_byte_for_byte_in_its_channel(self):
        # Values that R's front end would change (here backslashes, quotes and tabs) send the
        # expression through the variable; so does the length of an install run, whose summary
        # helpers take it past R's -e limit. Package words are names only, so the values travel
        # as repository URLs, which take any text.
        rng = random.Random(7)
        plain = ["\n", " ", "'", "$", "`", ";", "é", "東", "🎉", "a", "Z", "(", ")"]
        hostile = plain + ['"', "\\", "\t"]
        cases = [
            (["plain", "line\nfeed", "$(touch pwned)", "`id`"], plain, True),
            (["plain", 'quo"te', "back\\slash", "trailing\\", "$(touch pwned)"], hostile, True),
        ]
        for urls, alphabet, through_variable in cases:
            urls = urls + ["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 12))) for _ in range(20)]
            # A repository URL takes any text after its scheme.
            urls = ["file:///" + url for url in urls]
            with self.subTest(through_variable=through_variable):
                self.standin.forget()
                result = run_corvel(["-l", "L", *[w for url in urls for w in ("--url", url)], "pkg"],
                                    env=self.standin.env())
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                [start] = self.standin.calls()
                self.assertEqual(start["argv"][0], "-e")
                self.assertEqual(len(start["argv"]), 2)
                self.assertEqual("expression_variable" in start, through_variable)
                expression = start["expression_variable"] if through_variable else start["argv"][1]
                *quoted_urls, repository, library = r_strings(urls + [DEFAULT_REPOSITORY, "L"])
                install = 'install.packages(corvel$to_install(run), repos = c(%s), lib = %s)' % (
                    ", ".join(quoted_urls + [repository]), library)
                # The install stands as a statement of its own, on a line of its own here.
                self.assertIn("\n" + install + "\n", expression)
                self.assertFalse(os.path.exists(os.path.join(self.root, "pwned")))

    def test_preamble_with_line_feeds_for_empty_command_line(self):
        result = run_corvel([], env=self.standin.env())
        self.assertEqual(result.returncode, 0)
        [start] = self.standin.calls()
        expression = start["argv"][1]
        self.assertTrue(expression.startswith("personal_lib <- local({\n    lib <- .libPaths()[1]\n"))
        self.assertTrue(expression.endswith(
            "; if (file.access(.libPaths()[1], 2) != 0) .libPaths(c(personal_lib, .libPaths()))"))

    def test_nothing_to_install_starts_nothing(self):
        result = run_corvel(["--library", "/lib"], env=self.standin.env())
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertEqual(result.stderr, b'Error: "no packages or git sources provided"\n')
        self.assertEqual(self.standin.calls(), [])


class EmptyCommandLine(StandInCase):
    """A bare `corvel` runs R's library set-up: silently for a script, with a word for a user
    whose standard error is a terminal."""

    def run_with_terminal_stderr(self, words):
        """(status, standard output, what reached the terminal) of corvel run with `words` and
        its standard error on a real pseudo-terminal."""
        master, slave = os.openpty()
        try:
            process = subprocess.Popen([os.environ["CORVEL"], *words], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=slave, env=self.standin.env())
            os.close(slave)
            slave = None
            terminal = b""
            # Read the terminal until its last writer is gone (EIO), so nothing is lost.
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                terminal += chunk
            out = process.stdout.read()
            process.stdout.close()
            return process.wait(timeout=60), out, terminal.replace(b"\r\n", b"\n")
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)

    def test_a_user_at_a_terminal_is_told_what_happened(self):
        status, out, terminal = self.run_with_terminal_stderr([])
        self.assertEqual((status, out), (0, b""))
        self.assertEqual(len(self.standin.calls()), 1)
        self.assertTrue(terminal.startswith(b"Nothing to install: "), terminal)
        self.assertIn(b"corvel --help", terminal)
        self.assertTrue(terminal.endswith(b"\n"))

    def test_silent_for_scripts_failures_and_any_words(self):
        # Standard error a pipe: nothing from corvel, and R still runs.
        result = run_corvel([], env=self.standin.env())
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(len(self.standin.calls()), 1)
        # R failed: its own message says why, and the status is passed on.
        self.standin.forget()
        self.standin.prepare(1, status=3)
        self.assertEqual(self.run_with_terminal_stderr([]), (3, b"", b""))
        # Anything on the command line is a request of its own.
        self.standin.forget()
        self.standin.prepare(1, status=0)
        self.assertEqual(self.run_with_terminal_stderr(["pkg"]), (0, b"", b""))


class ExitCodes(StandInCase):
    def test_status_of_r_is_passed_on_silently(self):
        for status in (0, 1, 3, 255):
            with self.subTest(status=status):
                self.standin.forget()
                self.standin.prepare(1, status=status)
                result = run_corvel(["pkg"], env=self.standin.env())
                self.assertEqual(result.returncode, status)
                self.assertEqual((result.stdout, result.stderr), (b"", b""))

    def test_signal_ends_with_128_plus_number(self):
        for sig, code in ((signal.SIGKILL, 137), (signal.SIGSEGV, 139), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig):
                self.standin.forget()
                self.standin.prepare(1, signal=int(sig))
                result = run_corvel(["pkg"], env=self.standin.env())
                self.assertEqual(result.returncode, code)
                self.assertEqual(result.stderr, b"")

    def test_rscript_not_on_path(self):
        empty = os.path.join(self.root, "empty")
        os.mkdir(empty)
        for path in (empty, "", "/nonexistent:" + empty):
            with self.subTest(path=path):
                result = run_corvel(["pkg"], env=dict(os.environ, PATH=path), cwd=self.root)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr, b'Error: Error { kind: NotFound, message: "program not found" }\n'
                                                b"hint: Rscript was not found on PATH; install R, or put the folder "
                                                b"holding Rscript on PATH\n")

    def test_start_failures_use_the_os_form(self):
        # Found but not executable, and found but its interpreter is missing.
        with open(self.standin.path, "w") as script:
            script.write("#!/nonexistent/interpreter\n")
        result = run_corvel(["pkg"], env=self.standin.env())
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr,
                         b'Error: Os { code: 2, kind: NotFound, message: "No such file or directory" }\n')
        if os.geteuid() != 0:  # root may run anything
            os.chmod(self.standin.path, 0o644)
            result = run_corvel(["pkg"], env=self.standin.env())
            self.assertEqual(result.stderr,
                             b'Error: Os { code: 13, kind: PermissionDenied, message: "Permission denied" }\n')

    def test_ten_thousand_names_reach_r_and_a_run_past_the_limit_is_refused(self):
        names = ["pkg%d" % i for i in range(10_000)]
        result = run_corvel(["-l", "L", *names], env=self.standin.env())
        self.assertEqual(result.returncode, 0, result.stderr)
        [start] = self.standin.calls()
        # The request names every package once, the install reads them from the run, and
        # corvel's R comes along.
        self.assertEqual(start["expression_variable"].count('"pkg'), len(names))
        self.assertIn("finish <- function(run)", start["code_variable"])
        # Each of our own arguments is within the OS's limit; the R that names them all is not
        # within what a new process can be handed.
        self.standin.forget()
        result = run_corvel(["-l", "L", *(letter * 100_000 for letter in "uvwxyz")], env=self.standin.env())
        self.assertEqual(result.returncode, 2)
        self.assertRegex(result.stderr, rb'^Error: "the run is too large to hand to R \(\d+ bytes of R, and R can be '
                                        rb'handed at most 524288\)"\nhint: install the packages in several runs\n$')
        self.assertEqual(self.standin.calls(), [])

    def test_refused_command_line_starts_nothing(self):
        result = run_corvel(["--github", "owner"], env=self.standin.env())
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, b"")
        self.assertTrue(result.stderr.startswith(
            b"error: invalid value 'owner' for '--github <OWNER/REPO>': "
            b"invalid repository 'owner': expected OWNER/REPO[/SUBDIR][@REF]\n"))
        self.assertEqual(self.standin.calls(), [])

    def test_invalid_utf8_is_a_usage_error(self):
        result = run_corvel([b"caf\xe9"], env=self.standin.env())
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.standin.calls(), [])

    def test_version_line(self):
        result = run_corvel(["-V"], env=self.standin.env())
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"corvel %s\n" % VERSION.encode(), b""))


def close_fds(*fds):
    def close():
        for fd in fds:
            os.close(fd)
    return close


class ProcessHygiene(StandInCase):
    def test_closed_standard_error_still_exits_1(self):
        result = run_corvel(["-l", "x"], env=self.standin.env(), stdout=subprocess.PIPE,
                            preexec_fn=close_fds(2))
        self.assertEqual(result.returncode, 1)

    def test_closed_standard_streams_are_parked_on_dev_null(self):
        # With 0 to 2 closed, R still gets valid descriptors, and our writes are swallowed.
        result = subprocess.run([os.environ["CORVEL"], "pkg"], env=self.standin.env(),
                                preexec_fn=close_fds(0, 1, 2), timeout=60)
        self.assertEqual(result.returncode, 0)
        [start] = self.standin.calls()
        self.assertTrue(start["stdin_open"])
        result = subprocess.run([os.environ["CORVEL"], "--help"], env=self.standin.env(),
                                preexec_fn=close_fds(1), timeout=60)
        self.assertEqual(result.returncode, 0)

    def test_reader_gone_ends_with_101(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = subprocess.run([os.environ["CORVEL"], "--help"], stdout=write_end, stderr=subprocess.PIPE,
                                    timeout=60)
        finally:
            os.close(write_end)
        self.assertEqual(result.returncode, 101)
        self.assertIn(b"failed printing to stdout", result.stderr)
        self.assertIn(b"BrokenPipe", result.stderr)

    def test_r_starts_with_default_sigpipe_and_empty_mask(self):
        if not os.path.exists("/proc/self/status"):
            self.skipTest("needs /proc")

        def hostile_parent():
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM, signal.SIGPIPE})

        result = run_corvel(["pkg"], env=self.standin.env(), preexec_fn=hostile_parent, restore_signals=False)
        self.assertEqual(result.returncode, 0)
        [start] = self.standin.calls()
        self.assertEqual(start["SigIgn"] & (1 << (signal.SIGPIPE - 1)), 0)
        self.assertEqual(start["SigBlk"], 0)

    def test_ignored_sigchld_does_not_lose_the_status(self):
        self.standin.prepare(1, status=3)
        result = run_corvel(["pkg"], env=self.standin.env(),
                            preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stderr, b"")

    def test_interrupted_wait_is_retried(self):
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed")
        probe = subprocess.run([strace, "-o", os.devnull, "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("strace cannot trace here: %r" % probe.stderr)
        self.standin.prepare(1, status=5)
        result = subprocess.run(
            [strace, "-f", "-o", os.devnull, "-e", "inject=wait4:error=EINTR:when=1..3",
             os.environ["CORVEL"], "pkg"],
            # LeakSanitizer, in a sanitizer build, can't work under ptrace.
            env=self.standin.env(ASAN_OPTIONS="detect_leaks=0"),
            capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 5, result.stderr)


# Stand-in for an R that is busy installing: it notes its process id, counts the signals named
# in CORVEL_STANDIN_COUNT (one line each) and ends 1.5 s after the last of them; any other
# termination signal ends it as by default.
SLEEPER_SOURCE = textwrap.dedent(
    """\
    #!{python}
    import os, signal, sys, time
    log = os.environ["CORVEL_SLEEPER_LOG"]
    last = [None]
    def count(number, frame):
        with open(log, "a") as out:
            out.write("%d\\n" % number)
        last[0] = time.monotonic()
    for name in filter(None, os.environ.get("CORVEL_STANDIN_COUNT", "").split(",")):
        signal.signal(getattr(signal, name), count)
    with open(log + ".pid", "w") as out:
        out.write(str(os.getpid()))
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and (last[0] is None or time.monotonic() < last[0] + 1.5):
        time.sleep(0.02)
    sys.exit(0 if last[0] is not None else 9)
    """
)


class SignalsReachR(unittest.TestCase):
    """R never outlives corvel: a termination signal that reaches corvel ends R's process
    group, and a terminal's Ctrl+C reaches R once."""

    def setUp(self):
        require_binary(self)
        self.root = tempfile.mkdtemp(prefix="corvel-signals-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        bin_dir = os.path.join(self.root, "bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "Rscript"), "w") as script:
            script.write(SLEEPER_SOURCE.format(python=sys.executable))
        os.chmod(os.path.join(bin_dir, "Rscript"), 0o755)
        self.log = os.path.join(self.root, "signals.log")
        self.env = dict(os.environ, PATH=bin_dir, CORVEL_SLEEPER_LOG=self.log)

    def start(self, args=("pkg",), count="", **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen([os.environ["CORVEL"], *args], env=dict(self.env, CORVEL_STANDIN_COUNT=count),
                                   **kwargs)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        deadline = time.monotonic() + 30
        while not os.path.exists(self.log + ".pid"):
            self.assertLess(time.monotonic(), deadline, "the stand-in did not start")
            time.sleep(0.02)
        time.sleep(0.1)  # the pid file is written after the handlers are set
        with open(self.log + ".pid") as pid:
            self.r_pid = int(pid.read())
        self.addCleanup(self.kill_r)
        return process

    def kill_r(self):
        try:
            os.kill(self.r_pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def assert_r_is_gone(self):
        # corvel reaps R before it ends, so not even a zombie is left.
        with self.assertRaises(ProcessLookupError):
            os.kill(self.r_pid, 0)

    def counted(self):
        with open(self.log) as log:
            return [int(line) for line in log]

    def test_termination_signal_to_corvel_alone_ends_r(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                for name in (self.log, self.log + ".pid"):
                    if os.path.exists(name):
                        os.remove(name)
                corvel = self.start()
                corvel.send_signal(sig)
                self.assertEqual(corvel.wait(timeout=30), 128 + sig)
                self.assert_r_is_gone()

    def test_mirror_list_query_does_not_outlive_corvel(self):
        corvel = self.start(["-c", "germany", "pkg"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        corvel.send_signal(signal.SIGTERM)
        self.assertNotEqual(corvel.wait(timeout=30), 0)
        self.assert_r_is_gone()

    def test_timeout_leaves_nothing_behind(self):
        timeout = shutil.which("timeout")
        if not timeout:
            self.skipTest("timeout is not installed")
        corvel = subprocess.Popen([timeout, "--preserve-status", "1", os.environ["CORVEL"], "pkg"], env=self.env,
                                  stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: corvel.poll() is None and corvel.kill())
        self.assertEqual(corvel.wait(timeout=30), 128 + signal.SIGTERM)
        with open(self.log + ".pid") as pid:
            self.r_pid = int(pid.read())
        self.assert_r_is_gone()

    def test_signal_to_corvel_alone_ends_r_then_interrupts_its_group_once(self):
        # R itself is sent SIGTERM, so that it starts nothing more, and its group SIGINT; the
        # status is the signal that corvel got, however R ended.
        corvel = self.start(count="SIGTERM,SIGINT")
        corvel.send_signal(signal.SIGINT)
        self.assertEqual(corvel.wait(timeout=30), 128 + signal.SIGINT)
        self.assertEqual(sorted(self.counted()), [signal.SIGINT, signal.SIGTERM])

    def test_ctrl_c_at_a_terminal_reaches_r_once(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)

        def controlling_terminal():
            # A session of its own whose terminal is the pty, with corvel in its foreground.
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        try:
            corvel = self.start(count="SIGINT", stdin=slave, stdout=slave, stderr=slave, preexec_fn=controlling_terminal)
        finally:
            os.close(slave)
        os.write(master, b"\x03")
        self.assertEqual(corvel.wait(timeout=30), 0)
        self.assertEqual(self.counted(), [signal.SIGINT])
        self.assert_r_is_gone()

    def test_ignored_interrupt_stays_ignored(self):
        # As under nohup or in a background job: the interrupt is not ours to act on, and R
        # ignores it too; the SIGTERM that follows reaches R.
        corvel = self.start(count="SIGTERM", preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN),
                            restore_signals=False)
        corvel.send_signal(signal.SIGINT)
        corvel.send_signal(signal.SIGTERM)
        self.assertEqual(corvel.wait(timeout=30), 128 + signal.SIGTERM)
        self.assertEqual(self.counted(), [signal.SIGTERM])


if __name__ == "__main__":
    unittest.main()
