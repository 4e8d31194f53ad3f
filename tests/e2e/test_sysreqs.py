"""--sysreqs and --sysreqs-install with the real R, before anything is installed: the system
packages that a local stand-in of the binary service's system-requirements API names for each
distribution, the command that installs them, its run by a stand-in package manager, and the
SystemRequirements fields of a plain repository's packages.

The distribution is what /etc/os-release says. The tests that need another one than this
machine's run corvel in a mount namespace of its own, with a file of the test's bound over
/etc/os-release (unshare and mount, as root); elsewhere they are skipped."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import BINARY_PACKAGES, LocalBinaryService, LocalCran, r_env, run_corvel, write_package

OS_RELEASES = {
    "debian12": 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nNAME="Debian GNU/Linux"\nVERSION_ID="12"\n'
                'VERSION_CODENAME=bookworm\nID=debian\n',
    "debian11": 'PRETTY_NAME="Debian GNU/Linux 11 (bullseye)"\nVERSION_ID="11"\nVERSION_CODENAME=bullseye\n'
                'ID=debian\n',
    # Its name holds what R and a shell would read, and is printed as it is.
    "rocky9": 'NAME="Rocky Linux"\nVERSION="9.3 (Blue Onyx)"\nID="rocky"\nID_LIKE="rhel centos fedora"\n'
              'VERSION_ID="9.3"\nPRETTY_NAME="Rocky \\"9\\" \\\\ $(touch named); `touch named`"\n',
    "leap156": 'NAME="openSUSE Leap"\nVERSION="15.6"\nID="opensuse-leap"\nID_LIKE="suse opensuse"\n'
               'VERSION_ID="15.6"\nPRETTY_NAME="openSUSE Leap 15.6"\n',
    "jammy": 'PRETTY_NAME="Ubuntu 22.04.4 LTS"\nVERSION_ID="22.04"\nVERSION_CODENAME=jammy\nID=ubuntu\n'
             'ID_LIKE=debian\nUBUNTU_CODENAME=jammy\n',
}
ROCKY_NAME = 'Rocky "9" \\ $(touch named); `touch named`'

# Names a package manager would take as an option, and shell code.
HOSTILE = ["x; touch pwned", "$(touch pwned)", "`touch pwned`", "-oAPT::Get::Assume-Yes=1", "a b", "l\u00e9"]

SYSREQS = {
    ("debian", "12"): {"binarydep": ["libcorvel-test-dev"], "binarytop": ["corvel-test-tools", "libcorvel-test-dev"]},
    ("rockylinux", "9"): {"binarydep": ["corvel-test-devel"]},
    ("opensuse", "15.6"): {"binarydep": ["corvel-test-devel"]},
    ("ubuntu", "22.04"): {"binarydep": ["libok-dev", *HOSTILE]},
}

# A package manager that notes each call (its arguments and DEBIAN_FRONTEND, one JSON line) in
# the file $CALLS, and fails an install when $FAIL is set, as apt-get does.
MANAGER = """#!/bin/sh
printf '%s\\n' "$(python3 -c 'import json, os, sys; print(json.dumps([sys.argv[1:], os.environ.get("DEBIAN_FRONTEND")]))' "$@")" >> "$CALLS"
if [ "$1" = install ] && [ -n "$FAIL" ]; then
  echo "E: Unable to locate package $3" >&2
  exit 100
fi
exit 0
"""


def setUpModule():
    if not harness.have_rscript():
        raise unittest.SkipTest("R is not installed")
    harness.require_binary(None)


def managers(folder, names):
    """Stand-ins for the package managers `names` in `folder`."""
    os.makedirs(folder, exist_ok=True)
    for name in names:
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(MANAGER)
        os.chmod(path, 0o755)
    return folder


class SystemRequirementsCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvel-sysreqs-")
        os.chmod(self.root, 0o777)
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.library = os.path.join(self.root, "lib")
        self.calls = os.path.join(self.root, "calls.jsonl")
        self.traps = harness.failing_compilers(self.root)

    def env(self, managers_folder=None, **extra):
        """R's environment, with the failing compilers and the stand-in package managers first on
        PATH (and dnf and yum nowhere else, which a Debian machine has not anyway)."""
        path = [self.traps] + ([managers_folder] if managers_folder else []) + [os.environ["PATH"]]
        env = r_env(self.root, PATH=os.pathsep.join(path), CALLS=self.calls, **extra)
        env.pop("DEBIAN_FRONTEND", None)
        return env

    def manager_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return [json.loads(line) for line in f]


class WithTheService(SystemRequirementsCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("unshare"):
            raise unittest.SkipTest("unshare is not installed")
        cls.service = LocalBinaryService(BINARY_PACKAGES, platform=["bookworm", "bullseye", "rhel9", "opensuse156",
                                                                    "jammy"],
                                         repository="cran", sysreqs=SYSREQS)
        cls.addClassCleanup(cls.service.close)
        folder = tempfile.mkdtemp(prefix="corvel-os-release-")
        cls.addClassCleanup(shutil.rmtree, folder, ignore_errors=True)
        os.chmod(folder, 0o755)
        cls.os_releases = {}
        for name, text in OS_RELEASES.items():
            cls.os_releases[name] = os.path.join(folder, name)
            with open(cls.os_releases[name], "w") as f:
                f.write(text)
            os.chmod(cls.os_releases[name], 0o644)
        probe = subprocess.run(cls.in_system("debian11", ["cat", "/etc/os-release"]), capture_output=True, text=True)
        if probe.returncode != 0 or probe.stdout != OS_RELEASES["debian11"]:
            raise unittest.SkipTest("cannot bind a file over /etc/os-release in a mount namespace: " + probe.stderr)

    @classmethod
    def in_system(cls, name, words):
        """`words` run where /etc/os-release is the test's file `name`."""
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount --bind "$0" /etc/os-release && exec "$@"', cls.os_releases[name], *words]

    def setUp(self):
        super().setUp()
        self.service.sysreqs_queries.clear()

    def corvel(self, system, *words, runner=None, **env):
        command = self.in_system(system, (runner or [harness.CORVEL]) + [
            "--binary", "-l", self.library, *words, "binarytop"])
        environment = self.env(**env)
        environment["CORVEL_BINARY_REPOSITORY"] = self.service.repository_url
        return subprocess.run(command, env=environment, cwd=self.root, capture_output=True, text=True, timeout=600)

    def installed(self):
        return os.path.exists(os.path.join(self.library, "binarytop", "DESCRIPTION"))

    def test_prints_the_distributions_command_then_installs(self):
        cases = [
            ("debian12", ("debian", "12"), "Debian GNU/Linux 12 (bookworm)",
             "To install them: apt-get install -y corvel-test-tools libcorvel-test-dev"),
            ("rocky9", ("rockylinux", "9"), ROCKY_NAME, "To install them: dnf install -y corvel-test-devel"),
            ("leap156", ("opensuse", "15.6"), "openSUSE Leap 15.6",
             "To install them: zypper install -y corvel-test-devel"),
            # A release that the service does not know: its error, and then what the packages
            # state themselves, which here is nothing.
            ("debian11", ("debian", "11"), None, "None of the R packages of this run states system requirements in the repositories' index."),
        ]
        folder = managers(os.path.join(self.root, "managers"), ["apt-get", "dnf", "zypper"])
        for system, (distribution, release), name, expected in cases:
            with self.subTest(system):
                shutil.rmtree(self.library, ignore_errors=True)
                self.service.sysreqs_queries.clear()
                result = self.corvel(system, "--sysreqs", managers_folder=folder)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(expected, result.stderr)
                if name:
                    self.assertIn("System packages that the R packages need on %s, from %s/__api__/repos/cran/sysreqs:"
                                  % (name, self.service.base_url), result.stderr)
                else:
                    self.assertIn("warning: cannot read the system requirements from", result.stderr)
                # Asked once, for the requested package and its dependency, before any download.
                [query] = self.service.sysreqs_queries
                self.assertEqual((query["distribution"], query["release"]), ([distribution], [release]))
                self.assertEqual(sorted(query["pkgname"]), ["binarydep", "binarytop"])
                self.assertLess(result.stderr.index(expected), result.stderr.index("Installing 2 packages"))
                self.assertTrue(self.installed())
                self.assertEqual(self.manager_calls(), [])
                self.assertFalse(os.path.exists(os.path.join(self.root, "named")))

    def test_install_as_root_runs_the_package_manager_and_stops_when_it_fails(self):
        if os.geteuid() != 0:
            self.skipTest("not root")
        cases = [
            ("debian12", ["apt-get"], True, "apt-get", ["install", "-y", "corvel-test-tools", "libcorvel-test-dev"]),
            ("debian12", ["apt-get"], False, "apt-get", ["install", "-y", "corvel-test-tools", "libcorvel-test-dev"]),
            ("rocky9", ["dnf", "yum"], True, "dnf", ["install", "-y", "corvel-test-devel"]),
            # RHEL 7 has yum alone.
            ("rocky9", ["yum"], False, "yum", ["install", "-y", "corvel-test-devel"]),
            ("leap156", ["zypper"], True, "zypper", ["install", "-y", "corvel-test-devel"]),
        ]
        for i, (system, names, fails, manager, arguments) in enumerate(cases):
            with self.subTest(system=system, managers=names, fails=fails):
                shutil.rmtree(self.library, ignore_errors=True)
                if os.path.exists(self.calls):
                    os.remove(self.calls)
                folder = managers(os.path.join(self.root, "managers%d" % i), names)
                env = {"FAIL": "1"} if fails else {}
                result = self.corvel(system, "--sysreqs-install", managers_folder=folder, **env)
                output = result.stdout + result.stderr
                calls = self.manager_calls()
                # apt-get reads its package lists first where there are none yet.
                if calls and calls[0][0] == ["update"]:
                    calls = calls[1:]
                frontend = "noninteractive" if manager == "apt-get" else None
                self.assertEqual(calls, [[arguments, frontend]])
                self.assertIn("Running: %s %s" % (manager, " ".join(arguments)), result.stderr)
                if fails:
                    self.assertEqual(result.returncode, 1, output)
                    # The package manager's own message, then corvel's.
                    self.assertIn("E: Unable to locate package %s" % arguments[2], result.stderr)
                    self.assertIn("Error: the system packages were not installed: %s %s ended with status 100"
                                  % (manager, " ".join(arguments)), result.stderr)
                    self.assertFalse(self.installed())
                else:
                    self.assertEqual(result.returncode, 0, output)
                    self.assertTrue(self.installed())

    def test_not_root_is_refused_with_the_command_to_run(self):
        runner = harness.unprivileged_runner(self)
        folder = managers(os.path.join(self.root, "managers"), ["apt-get"])
        report = os.path.join(self.root, "report.json")
        result = self.corvel("debian12", "--sysreqs-install", "--report", report, runner=runner,
                             managers_folder=folder)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        with open(report) as f:
            self.assertEqual(json.load(f)["exit_status"], 2)
        self.assertIn("Error: --sysreqs-install needs root to run the package manager: run corvel as root, or run "
                      "this as root first:\n  apt-get install -y corvel-test-tools libcorvel-test-dev\n", result.stderr)
        self.assertEqual(self.manager_calls(), [])
        self.assertFalse(os.path.exists(os.path.join(self.library, "binarydep")))

    def test_names_that_are_no_package_names_never_reach_a_shell(self):
        folder = managers(os.path.join(self.root, "managers"), ["apt-get"])
        for option in ("--sysreqs", "--sysreqs-install"):
            with self.subTest(option):
                result = self.corvel("jammy", option, managers_folder=folder)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn("Error: refusing the system requirements that %s/__api__/repos/cran/sysreqs names: not "
                              "package names: " % self.service.base_url, result.stderr)
                for name in HOSTILE:
                    self.assertIn("'%s'" % name, result.stderr)
                self.assertNotIn("To install them", result.stderr)
                self.assertEqual(self.manager_calls(), [])
                self.assertEqual(os.listdir(self.root).count("pwned"), 0)
                self.assertFalse(os.path.exists(os.path.join(self.library, "binarydep")))


class WithoutAService(SystemRequirementsCase):
    def test_a_plain_repository_gives_the_stated_requirements_and_the_run_goes_on(self):
        sources = os.path.join(self.root, "sources")
        cran = LocalCran([
            write_package(sources, "corvelsysdep", system_requirements="libcorvel (>= 1.0): libcorvel-dev (deb),\n"
                                                                       "    libcorvel-devel (rpm)"),
            write_package(sources, "corvelsystop", imports="corvelsysdep", system_requirements="GNU make"),
            write_package(sources, "corvelplain"),
        ])
        self.addCleanup(cran.close)
        local = write_package(self.root, "corvellocalsys", imports="corvelplain", system_requirements="corvel-local-lib")
        os.rename(local, os.path.join(self.root, "localsys"))
        folder = managers(os.path.join(self.root, "managers"), ["apt-get", "dnf", "zypper"])
        for option in ("--sysreqs", "--sysreqs-install"):
            if option == "--sysreqs-install" and os.geteuid() != 0:
                continue
            with self.subTest(option):
                shutil.rmtree(self.library, ignore_errors=True)
                result = run_corvel(["--cran", "none", "--url", cran.url, "-l", self.library, option, "corvelsystop",
                                     "./localsys"], env=self.env(folder), cwd=self.root)
                output = result.stderr.decode()
                self.assertEqual(result.returncode, 0, result.stdout.decode() + output)
                self.assertIn("System requirements as the R packages state them (SystemRequirements); corvel can't "
                              "tell their package names on ", output)
                lines = [line for line in output.splitlines() if line.startswith("  corvel")]
                self.assertEqual(sorted(lines[:3]), [
                    "  corvellocalsys: corvel-local-lib",
                    "  corvelsysdep: libcorvel (>= 1.0): libcorvel-dev (deb), libcorvel-devel (rpm)",
                    "  corvelsystop: GNU make",
                ])
                self.assertNotIn("To install them", output)
                self.assertEqual(self.manager_calls(), [])
                for package in ("corvelsystop", "corvelsysdep", "corvellocalsys", "corvelplain"):
                    self.assertTrue(os.path.exists(os.path.join(self.library, package, "DESCRIPTION")), package)


if __name__ == "__main__":
    unittest.main()
