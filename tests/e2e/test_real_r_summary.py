"""What a run tells at its end, with the real R and local repositories on 127.0.0.1: a package
counts as installed only with its hard dependencies, the summary on standard error, the JSON
report, --quiet, and the compiler pre-flight."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import FIXTURES, LocalCran, r_env, run_corvel
from test_real_r import UNPARSABLE, write_package

BINARY_PACKAGES = [os.path.join(FIXTURES, "binarydep"), os.path.join(FIXTURES, "binarytop")]


def setUpModule():
    if not harness.have_rscript():
        raise unittest.SkipTest("R is not installed")
    harness.require_binary(None)


def text(result):
    return (result.stdout + result.stderr).decode(errors="replace")


def last_line(result):
    """The last line of standard error before R's own "Execution halted"."""
    lines = result.stderr.decode(errors="replace").rstrip("\n").split("\n")
    return lines[-2] if lines[-1] == "Execution halted" else lines[-1]


class SummaryCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvel-summary-")
        os.chmod(self.root, 0o755)
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.library = os.path.join(self.root, "lib")
        os.mkdir(self.library)
        self.sources = os.path.join(self.root, "sources")
        self.env = r_env(self.root)

    def serve(self, *package_dirs):
        cran = LocalCran(list(package_dirs))
        self.addCleanup(cran.close)
        return cran

    def installed(self):
        return sorted(name for name in os.listdir(self.library) if not name.startswith(("00", ".")))


def drop_from_service(service, name):
    """Take package `name` out of both of `service`'s repositories, as a service that lacks it."""
    for kind in ("source", "binary"):
        contrib = os.path.join(service.root, kind, "src", "contrib")
        for file in os.listdir(contrib):
            if file.startswith(name + "_"):
                os.remove(os.path.join(contrib, file))
        harness._index_and_open(contrib, os.path.join(service.root, kind))


class HardDependencies(SummaryCase):
    def test_a_binary_installed_without_its_dependency_fails(self):
        probe = run_corvel(["--binary", "--print", "x"], env=dict(os.environ, CORVEL_BINARY_REPOSITORY="http://probe"))
        found = re.search(rb"http://probe/__linux__/([a-z0-9]+)/latest", probe.stdout)
        if not found:
            self.skipTest("the binary service builds nothing for this system")
        service = harness.LocalBinaryService(BINARY_PACKAGES, platform=found.group(1).decode())
        self.addCleanup(service.close)
        drop_from_service(service, "binarydep")
        traps = harness.failing_compilers(self.root)
        env = dict(self.env, PATH=traps + os.pathsep + os.environ["PATH"], CORVEL_BINARY_REPOSITORY=service.base_url)
        result = run_corvel(["--binary", "-l", self.library, "binarytop"], env=env)
        # R installs the binary all the same.
        self.assertEqual(self.installed(), ["binarytop"], text(result))
        self.assertEqual(result.returncode, 1, text(result))
        self.assertIn("binarydep", text(result).split("installing *binary* package")[-1])
        self.assertEqual(last_line(result), "Error: these packages were not installed: binarytop")

    def test_a_source_package_whose_dependency_fails_to_build_fails(self):
        cran = self.serve(write_package(self.sources, "corvelbroken", code=UNPARSABLE),
                          write_package(self.sources, "corveluser", imports="corvelbroken"))
        result = run_corvel(["--url", cran.url, "-l", self.library, "corveluser"], env=self.env)
        self.assertEqual(result.returncode, 1, text(result))
        self.assertEqual(self.installed(), [])
        self.assertEqual(last_line(result), "Error: these packages were not installed: corveluser")


if __name__ == "__main__":
    unittest.main()
