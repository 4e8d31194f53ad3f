"""Signals during a real install: whatever R was doing when corvel got TERM, INT or HUP, its
terminal closed or it was killed outright, R starts no further install, every install that was
cut short puts its old copy back (or leaves nothing, on a fresh library), no lock folder and no
marker of the run is left, and nothing of the install runs on. The packages, written here,
sleep in their R code while they install and note their start in a file first: the tests wait
for that, not for a time. Every process of an install carries a token in its environment, so
that what is left can be found in /proc."""

import fcntl
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import uuid

from harness import LocalCran, have_rscript, r_env, require_binary

CORVEL = os.environ.get("CORVEL", "")
PACKAGES = ("slowone", "slowtwo", "slowthree")
OLD, NEW = "0.1.0", "0.2.0"
# Long enough that an install in progress is told apart from one that has finished.
INSTALL_SECONDS = 60
# How long corvel may take to end everything once signalled: its graces and some slack.
ENDING_SECONDS = 15
MARKER_PREFIX = ".corvel-previous-copy-"

SLOW_R = """\
f <- function() "{version}"
local({{
  started <- Sys.getenv("SLOW_STARTED")
  if (nzchar(started)) cat("{name}\\n", file = started, append = TRUE)
  seconds <- Sys.getenv("SLOW_SECONDS_{name}", Sys.getenv("SLOW_SECONDS", "0"))
  Sys.sleep(as.numeric(seconds))
}})
"""

repository = None
root = None
old_library = None
# The repository as the binary service serves it, for --binary runs (None where the service
# builds nothing for this system).
binary_base = None


def write_package(folder, name, version):
    """A package `name` at `version` whose install sleeps in its R code, in `folder`."""
    source = os.path.join(folder, name)
    os.makedirs(os.path.join(source, "R"))
    with open(os.path.join(source, "DESCRIPTION"), "w") as f:
        f.write("Package: %s\nVersion: %s\nTitle: A Package Whose Install Takes a While\n"
                "Description: Test fixture: its R code sleeps while it installs.\nLicense: MIT\n"
                "Authors@R: person(\"corvel\", \"tests\", email = \"tests@example.invalid\", "
                "role = c(\"aut\", \"cre\"))\n" % (name, version))
    with open(os.path.join(source, "NAMESPACE"), "w") as f:
        f.write("export(f)\n")
    with open(os.path.join(source, "R", "slow.R"), "w") as f:
        f.write(SLOW_R.format(name=name, version=version))
    return source


def setUpModule():
    global repository, root, old_library
    if not have_rscript():
        raise unittest.SkipTest("R is not installed")
    if not os.path.exists("/proc/self/environ"):
        raise unittest.SkipTest("finding what is left of an install needs /proc")
    require_binary(None)
    root = tempfile.mkdtemp(prefix="corvel-signals-")
    repository = LocalCran([write_package(os.path.join(root, "new"), name, NEW) for name in PACKAGES])
    # The old copies, installed once and copied into each case's library.
    old_library = os.path.join(root, "old-library")
    os.mkdir(old_library)
    sources = [write_package(os.path.join(root, "old"), name, OLD) for name in PACKAGES]
    subprocess.run(["R", "CMD", "INSTALL", "-l", old_library, *sources], check=True, capture_output=True,
                   env=r_env(root), timeout=300)
    # The same packages under the service's path for this system: a --binary run takes them as
    # source packages that a binary repository serves, and installs them in forks of its R.
    global binary_base
    probe = subprocess.run([CORVEL, "--binary", "--print", "probe"], capture_output=True,
                           env=dict(os.environ, CORVEL_BINARY_REPOSITORY="http://probe"))
    found = re.search(rb"http://probe/__linux__/([a-z0-9]+)/latest", probe.stdout)
    if found:
        platform = os.path.join(repository.root, "__linux__", found.group(1).decode())
        os.makedirs(platform)
        os.symlink(repository.root, os.path.join(platform, "latest"))
        binary_base = repository.url.rstrip("/")


def tearDownModule():
    if repository:
        repository.close()
    if root:
        shutil.rmtree(root, ignore_errors=True)


def processes_holding(token):
    """The live processes whose environment holds `token`, as {pid: command line}."""
    found = {}
    needle = ("CORVEL_SIGNAL_TOKEN=" + token).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if needle not in environ.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % entry, "rb") as stat:
                if stat.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                    continue  # ended, waiting to be released by its new parent
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                found[int(entry)] = cmdline.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
    return found


def library_state(library):
    """What `library` holds: {package: version}, with "broken" for a folder without R's last
    file of an install, and every lock folder and marker of a run by its path."""
    state = {}
    for name in sorted(os.listdir(library)):
        path = os.path.join(library, name)
        if name.startswith("00LOCK"):
            state[name] = "lock"
            continue
        if not os.path.exists(os.path.join(path, "Meta", "package.rds")):
            state[name] = "broken"
            continue
        with open(os.path.join(path, "DESCRIPTION")) as f:
            state[name] = [line.split()[1] for line in f if line.startswith("Version:")][0]
    for folder, _, files in os.walk(library):
        for name in files:
            if name.startswith(MARKER_PREFIX):
                state[os.path.relpath(os.path.join(folder, name), library)] = "marker"
    return state


# The same for a --binary run, whose packages install in forks of R (here all source packages,
# so each fork runs R CMD INSTALL), with -j 1 one at a time and else all at once.
BINARY_CASES = [
    # name, packages, old copies, jobs, how, installs started
    ("binary_term_one_at_a_time", 2, True, 1, "TERM", 1),
    ("binary_term_at_once", 3, True, 3, "TERM", 3),
    ("binary_int_at_once_fresh", 2, False, 2, "INT", 2),
    ("binary_hup_at_once", 2, True, 2, "HUP", 2),
    ("binary_killed_outright", 2, True, 2, "KILL", 2),
]

# Each case: what corvel installs, over old copies or into an empty library, with --jobs or
# not, how it is stopped, and after how many started installs.
CASES = [
    # name, packages, old copies, jobs, how, installs started
    ("term_sequential_two", 2, True, 1, "TERM", 1),
    ("term_sequential_three", 3, True, 1, "TERM", 1),
    ("term_during_the_second", 2, True, 1, "TERM", 2),
    ("term_jobs_two", 2, True, 2, "TERM", 2),
    ("term_fresh_library", 2, False, 1, "TERM", 1),
    ("term_fresh_library_jobs_two", 2, False, 2, "TERM", 2),
    ("int_sequential_two", 2, True, 1, "INT", 1),
    ("int_jobs_two_fresh", 2, False, 2, "INT", 2),
    ("hup_sequential_three", 3, True, 1, "HUP", 1),
    ("hup_jobs_two", 2, True, 2, "HUP", 2),
    ("terminal_closed_sequential_two", 2, True, 1, "closed terminal", 1),
    ("terminal_closed_jobs_two", 2, True, 2, "closed terminal", 2),
    ("killed_outright_sequential_two", 2, True, 1, "KILL", 1),
]


class SignalledInstall(unittest.TestCase):
    def setUp(self):
        self.case_root = tempfile.mkdtemp(prefix="case-", dir=root)
        self.env = r_env(self.case_root)
        self.token = uuid.uuid4().hex
        self.addCleanup(self.kill_leftovers)

    def kill_leftovers(self):
        for pid in processes_holding(self.token):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def library(self, name, old):
        library = os.path.join(self.case_root, name)
        if old:
            shutil.copytree(old_library, library)
        else:
            os.mkdir(library)
        return library

    def start(self, packages, library, jobs=1, fast=(), seconds=INSTALL_SECONDS, shell=False, prefix=(), options=(),
              binary=False, **kwargs):
        """corvel installing `packages` into `library` (started by a shell when `shell`, by the
        command `prefix` when given, with the further `options`; from the binary service with
        `binary`), with the file its installs note their start in."""
        started = os.path.join(self.case_root, "started-" + uuid.uuid4().hex)
        env = dict(self.env, CORVEL_SIGNAL_TOKEN=self.token, SLOW_STARTED=started,
                   SLOW_SECONDS=str(seconds), **{"SLOW_SECONDS_" + name: "0" for name in fast})
        for stream in ("stdin", "stdout", "stderr"):
            kwargs.setdefault(stream, subprocess.DEVNULL)
        if binary:
            env["CORVEL_BINARY_REPOSITORY"] = binary_base
            where = ["--binary", "-j", str(jobs)]
        else:
            where = ["--url", repository.url, *(["-j", str(jobs)] if jobs > 1 else [])]
        args = [CORVEL, *where, "-l", library, *options, *packages]
        if shell:
            args = ["sh", "-c", '"$@"', "sh", *args]
        args = [*prefix, *args]
        corvel = subprocess.Popen(args, env=env, **kwargs)
        self.addCleanup(lambda: corvel.poll() is None and corvel.kill())
        return corvel, started

    def wait_for_installs(self, corvel, started, count):
        deadline = time.monotonic() + 120
        while True:
            if os.path.exists(started):
                with open(started) as f:
                    if len(f.read().split()) >= count:
                        return
            self.assertIsNone(corvel.poll(), "corvel ended before %d installs started" % count)
            self.assertLess(time.monotonic(), deadline, "the installs did not start")
            time.sleep(0.05)

    def assert_nothing_left(self):
        deadline = time.monotonic() + ENDING_SECONDS
        while processes_holding(self.token) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(processes_holding(self.token), {})

    def stop(self, corvel, how):
        """Stop corvel as `how` says; gives the status it should end with."""
        if how == "KILL":
            corvel.kill()
            return -signal.SIGKILL
        corvel.send_signal(getattr(signal, "SIG" + how))
        return 128 + getattr(signal, "SIG" + how)

    def test_no_signal_breaks_the_library(self):
        for name, count, old, jobs, how, installs in CASES:
            with self.subTest(name):
                packages = PACKAGES[:count]
                library = self.library(name, old)
                # The first install ends at once when the signal is to come during the second.
                fast = packages[:installs - 1] if jobs == 1 else ()
                if how == "closed terminal":
                    corvel, started, close_master = self.start_on_a_terminal(packages, library, jobs)
                    self.wait_for_installs(corvel, started, installs)
                    close_master()
                    # The kernel tells the session's leader, corvel, with SIGHUP.
                    expected = 128 + signal.SIGHUP
                else:
                    corvel, started = self.start(packages, library, jobs, fast)
                    self.wait_for_installs(corvel, started, installs)
                    expected = self.stop(corvel, how)
                self.assertEqual(corvel.wait(timeout=ENDING_SECONDS), expected)
                self.assert_nothing_left()
                # R started no further install once signalled (one that got as far as its
                # R code would have noted it).
                with open(started) as f:
                    self.assertEqual(sorted(f.read().split()), sorted(packages[:installs]))
                finished = set(fast)
                want = {p: NEW if p in finished else OLD for p in packages} if old else {p: NEW for p in finished}
                if old:
                    want.update({p: OLD for p in PACKAGES[count:]})
                self.assertEqual(library_state(library), want)

    def test_no_signal_breaks_the_library_in_a_binary_run(self):
        if binary_base is None:
            self.skipTest("the binary service builds nothing for this system")
        for name, count, old, jobs, how, installs in BINARY_CASES:
            with self.subTest(name):
                packages = PACKAGES[:count]
                library = self.library(name, old)
                corvel, started = self.start(packages, library, jobs, binary=True)
                self.wait_for_installs(corvel, started, installs)
                expected = self.stop(corvel, how)
                self.assertEqual(corvel.wait(timeout=ENDING_SECONDS), expected)
                self.assert_nothing_left()
                # No install started after the signal: one at a time, the others never began.
                with open(started) as f:
                    begun = f.read().split()
                self.assertEqual(len(begun), installs, begun)
                self.assertTrue(set(begun) <= set(packages), begun)
                want = {p: OLD for p in PACKAGES} if old else {}
                self.assertEqual(library_state(library), want)

    def test_a_signalled_run_leaves_a_report_of_its_own(self):
        # The earlier run's report said 0; a CI step that reads the report after a time-out
        # must see how this run ended. R, ended at once, writes none: corvel does.
        for how, to in (("TERM", "corvel"), ("INT", "corvel"), ("HUP", "corvel"), ("TERM", "R")):
            with self.subTest(how=how, to=to):
                folder = tempfile.mkdtemp(dir=self.case_root)
                report = os.path.join(folder, "report.json")
                with open(report, "w") as f:
                    f.write('{"exit_status": 0, "stale": true}\n')
                library = self.library("report-%s-%s" % (how, to), True)
                corvel, started = self.start(PACKAGES[:1], library, options=("--report", report))
                self.wait_for_installs(corvel, started, 1)
                number = getattr(signal, "SIG" + how)
                if to == "corvel":
                    corvel.send_signal(number)
                else:
                    # corvel's other child is its guard, a copy of itself.
                    r = [pid for pid in children_of(corvel.pid) if not command_of(pid).startswith(CORVEL)]
                    self.assertEqual(len(r), 1)
                    os.kill(r[0], number)
                self.assertEqual(corvel.wait(timeout=ENDING_SECONDS), 128 + number)
                if to == "corvel":
                    self.assert_nothing_left()
                else:
                    # The install that R had started runs on without it; that is another matter.
                    self.kill_leftovers()
                with open(report) as f:
                    written = json.load(f)
                self.assertEqual(written["exit_status"], 128 + number)
                self.assertNotIn("stale", written)
                self.assertEqual((written["library"], written["packages"]), (library, []))
                self.assertEqual(os.listdir(folder), ["report.json"])

    def start_on_a_terminal(self, packages, library, jobs, **kwargs):
        """corvel as the leader of a session whose terminal is a new pty (its master in
        self.master, read by a thread), in its foreground; gives also what closes the master."""
        master, slave = os.openpty()
        self.master = master

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        try:
            corvel, started = self.start(packages, library, jobs, stdin=slave, stdout=slave, stderr=slave,
                                         preexec_fn=controlling_terminal, **kwargs)
        finally:
            os.close(slave)
        stop = threading.Event()

        def read_terminal():
            # What R writes must go somewhere, or a full terminal would stall it. The master is
            # closed only once this has stopped: a read in progress would keep it open.
            while not stop.is_set():
                if select.select([master], [], [], 0.05)[0]:
                    try:
                        os.read(master, 65536)
                    except OSError:
                        return

        reader = threading.Thread(target=read_terminal, daemon=True)
        reader.start()

        def close_master():
            stop.set()
            reader.join()
            os.close(master)

        self.addCleanup(lambda: not stop.is_set() and close_master())
        return corvel, started, close_master

    def test_terminal_closed_under_a_shell_lets_the_installs_finish(self):
        # The shell leads the session: it alone hears of the closed terminal, and as it ends
        # the kernel sends SIGHUP to the terminal's foreground group, R's. R's group ignores
        # it, so the installs run to their end, and nobody tells corvel to stop.
        library = self.library("shell-leader", True)
        corvel, started, close_master = self.start_on_a_terminal(PACKAGES[:2], library, 1, seconds=3, shell=True)
        self.wait_for_installs(corvel, started, 1)
        close_master()
        self.assertEqual(corvel.wait(timeout=ENDING_SECONDS), -signal.SIGHUP)  # the shell
        deadline = time.monotonic() + 60
        while processes_holding(self.token) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(processes_holding(self.token), {})
        self.assertEqual(library_state(library), {"slowone": NEW, "slowtwo": NEW, "slowthree": OLD})

    def test_ctrl_c_at_the_terminal_interrupts_the_install(self):
        library = self.library("ctrl-c", True)
        corvel, started, _ = self.start_on_a_terminal(PACKAGES[:1], library, 1)
        self.wait_for_installs(corvel, started, 1)
        os.write(self.master, b"\x03")
        # The terminal signals R's group, not corvel: corvel ends as R decides, and R ends
        # with 1 when the package was not installed.
        self.assertEqual(corvel.wait(timeout=ENDING_SECONDS), 1)
        self.assert_nothing_left()
        self.assertEqual(library_state(library), {p: OLD for p in PACKAGES})

    def test_term_to_corvel_as_pid_1_ends_it_at_once(self):
        # As in a container started without an init: corvel is PID 1 of its PID namespace, and
        # whatever R's group orphans comes to it. It ends as soon as the group is gone.
        if not can_unshare_pid_namespace():
            self.skipTest("no new PID namespace can be made here (unshare needs root or user namespaces)")
        library = self.library("pid-1", True)
        runner, started = self.start(PACKAGES[:2], library, prefix=UNSHARE_PID_NAMESPACE)
        self.wait_for_installs(runner, started, 1)
        corvel = children_of(runner.pid)
        self.assertEqual(len(corvel), 1)
        signalled = time.monotonic()
        os.kill(corvel[0], signal.SIGTERM)
        # unshare ends with the status of the namespace's first process.
        self.assertEqual(runner.wait(timeout=ENDING_SECONDS), 128 + signal.SIGTERM)
        self.assertLess(time.monotonic() - signalled, 1.0)
        self.assert_nothing_left()
        with open(started) as f:
            self.assertEqual(f.read().split(), [PACKAGES[0]])
        self.assertEqual(library_state(library), {p: OLD for p in PACKAGES})


# A command that runs the rest of its words as the first process of a new PID namespace.
UNSHARE_PID_NAMESPACE = ("unshare", "--fork", "--pid", "--mount-proc")


def can_unshare_pid_namespace():
    if shutil.which("unshare") is None:
        return False
    return subprocess.run([*UNSHARE_PID_NAMESPACE, "true"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def command_of(pid):
    """The command line of process `pid`, its words joined by spaces."""
    with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
        return cmdline.read().replace(b"\0", b" ").decode(errors="replace")


def children_of(pid):
    """The ids of the live processes whose parent is `pid`."""
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid and fields[0] != b"Z":
            children.append(int(entry))
    return children


if __name__ == "__main__":
    unittest.main()
