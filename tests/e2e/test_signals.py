"""Signals during a real install: a signal that reaches corvel alone, a Ctrl+C typed at its
terminal, and corvel killed outright all end R and everything R started, and leave a library
that a re-run can use. The package being installed has a build that sleeps (fixtures/sleepypkg),
and every process of the install carries a token in its environment, so that what is left can
be found in /proc."""

import fcntl
import os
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

from harness import FIXTURES, LocalCran, have_rscript, r_env, require_binary

CORVEL = os.environ.get("CORVEL", "")
PACKAGE = "sleepypkg"
# Long enough that an install still in progress is told apart from one that has finished.
BUILD_SECONDS = 40
# How long corvel may take to end everything once signalled: two graces and some slack.
ENDING_SECONDS = 15

repository = None


def setUpModule():
    global repository
    if not have_rscript():
        raise unittest.SkipTest("R is not installed")
    if not os.path.exists("/proc/self/environ"):
        raise unittest.SkipTest("finding what is left of an install needs /proc")
    require_binary(None)
    repository = LocalCran([os.path.join(FIXTURES, PACKAGE)])


def tearDownModule():
    if repository:
        repository.close()


def r_value(expression, env):
    """What R prints for `expression`."""
    result = subprocess.run(["Rscript", "-e", expression], env=env, capture_output=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError("R failed: %s" % result.stderr.decode(errors="replace"))
    return result.stdout.decode()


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


class SignalledInstall(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvel-signals-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.env = r_env(self.root)
        self.addCleanup(self.kill_leftovers)
        self.fresh("first")

    def fresh(self, name):
        """A new library holding the old copy, and a new token, for the case `name`."""
        self.token = uuid.uuid4().hex
        self.pids = os.path.join(self.root, name + ".pids")
        self.library = os.path.join(self.root, name + "-lib")
        os.mkdir(self.library)
        self.install_old_copy()

    def kill_leftovers(self):
        for pid in processes_holding(self.token):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def install_old_copy(self):
        """Version 0.0.1 of the package, built without waiting, in the library."""
        source = os.path.join(self.root, "old", PACKAGE)
        if not os.path.exists(source):
            shutil.copytree(os.path.join(FIXTURES, PACKAGE), source)
            description = os.path.join(source, "DESCRIPTION")
            with open(description) as f:
                text = f.read().replace("Version: 0.1.0", "Version: 0.0.1")
            with open(description, "w") as f:
                f.write(text)
        subprocess.run(["R", "CMD", "INSTALL", "-l", self.library, source], check=True, capture_output=True,
                       env=dict(self.env, CORVEL_SLEEPY_SECONDS="0"), timeout=300)

    def install_env(self, seconds=BUILD_SECONDS):
        return dict(self.env, CORVEL_SIGNAL_TOKEN=self.token, CORVEL_SLEEPY_PIDS=self.pids,
                    CORVEL_SLEEPY_SECONDS=str(seconds))

    def start(self, **kwargs):
        """corvel installing the package, once its build is under way."""
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        corvel = subprocess.Popen([CORVEL, "--url", repository.url, "-l", self.library, PACKAGE],
                                  env=self.install_env(), **kwargs)
        self.addCleanup(lambda: corvel.poll() is None and corvel.kill())
        deadline = time.monotonic() + 120
        while not (os.path.exists(self.pids) and os.path.getsize(self.pids) > 0):
            self.assertIsNone(corvel.poll(), "corvel ended before the build started")
            self.assertLess(time.monotonic(), deadline, "the build did not start")
            time.sleep(0.05)
        return corvel

    def assert_nothing_left(self):
        deadline = time.monotonic() + ENDING_SECONDS
        while processes_holding(self.token) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(processes_holding(self.token), {})

    def installed_version(self):
        return r_value('cat(format(packageVersion("%s", lib.loc = "%s")))' % (PACKAGE, self.library), self.env)

    def assert_library_usable(self):
        """The library holds the old copy or none, and a re-run installs the new one, or says
        plainly which folder to remove first."""
        folder = os.path.join(self.library, PACKAGE)
        if os.path.exists(folder):
            self.assertTrue(os.path.exists(os.path.join(folder, "Meta", "package.rds")), os.listdir(folder))
            self.assertEqual(self.installed_version(), "0.0.1")
        rerun = subprocess.run([CORVEL, "--url", repository.url, "-l", self.library, PACKAGE],
                               env=self.install_env(seconds=0), stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=300)
        if rerun.returncode != 0:
            lock = os.path.join(self.library, "00LOCK-" + PACKAGE)
            self.assertIn(("Try removing '%s'" % lock).encode(), rerun.stderr.replace("\u2018".encode(), b"'")
                          .replace("\u2019".encode(), b"'"))
            shutil.rmtree(lock)
            rerun = subprocess.run([CORVEL, "--url", repository.url, "-l", self.library, PACKAGE],
                                   env=self.install_env(seconds=0), stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=300)
        self.assertEqual(rerun.returncode, 0, rerun.stderr.decode(errors="replace"))
        self.assertEqual(self.installed_version(), "0.1.0")

    def test_signal_to_corvel_alone_ends_the_install(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                self.fresh(sig.name)
                corvel = self.start()
                corvel.send_signal(sig)
                self.assertEqual(corvel.wait(timeout=BUILD_SECONDS / 2), 128 + sig)
                self.assert_nothing_left()
                self.assert_library_usable()

    def test_ctrl_c_at_the_terminal_ends_the_install(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        typed = []

        def controlling_terminal():
            # A session of its own whose terminal is the pty, with corvel in its foreground.
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        def read_terminal():
            # What R writes must go somewhere, or a full terminal would stall it.
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    return
                if not data:
                    return
                typed.append(data)

        try:
            corvel = self.start(stdin=slave, stdout=slave, stderr=slave, preexec_fn=controlling_terminal)
        finally:
            os.close(slave)
        threading.Thread(target=read_terminal, daemon=True).start()
        os.write(master, b"\x03")
        # The terminal signals R's group, not corvel: corvel ends as R decides, and R ends with
        # 1 when the package was not installed.
        self.assertEqual(corvel.wait(timeout=BUILD_SECONDS / 2), 1, b"".join(typed).decode(errors="replace"))
        self.assert_nothing_left()
        self.assert_library_usable()

    @unittest.skipUnless(sys.platform.startswith("linux"), "R ends with corvel at once only on Linux")
    def test_corvel_killed_outright_ends_the_install(self):
        corvel = self.start()
        corvel.kill()
        self.assertEqual(corvel.wait(timeout=30), -signal.SIGKILL)
        self.assert_nothing_left()
        self.assert_library_usable()


if __name__ == "__main__":
    unittest.main()
