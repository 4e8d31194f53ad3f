"""The load check of binaries, with the real R: binaries from a local server that plays the
binary package service (--binary) and from a file:// repository, one of which links a shared
library that was there when it was built and is gone when it is installed."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import RealRCase, run_corvel, write_package
from harness import output_text as text


def setUpModule():
    if not harness.have_rscript():
        raise unittest.SkipTest("R is not installed")
    if not shutil.which("gcc"):
        raise unittest.SkipTest("no gcc to build the shared library")
    harness.require_binary(None)


BROKEN_C = """#include <Rinternals.h>
int corveltest_answer(void);
SEXP corvelbroken_answer(void) { return Rf_ScalarInteger(corveltest_answer()); }
"""
FINE_C = """#include <Rinternals.h>
SEXP corvelfine_answer(void) { return Rf_ScalarInteger(7); }
"""


def summary_of(result):
    """The summary's package lines, and the lines after its count line."""
    lines = text(result).split("\n")
    start = lines.index("Summary:")
    end = next(i for i in range(start + 1, len(lines)) if not lines[i].startswith("  "))
    return [line[2:] for line in lines[start + 1:end]], lines[end + 1:]


class AnySystem(dict):
    """A table of system requirements that holds the same for every distribution and release."""

    def __init__(self, **needs):
        super().__init__()
        self.needs = needs

    def __bool__(self):
        return True

    def __contains__(self, key):
        return True

    def __getitem__(self, key):
        return self.needs


class LoadCheck(RealRCase):
    @classmethod
    def setUpClass(cls):
        # The platform that corvel picks for this machine, read off its own expression.
        probe = run_corvel(["--binary", "--print", "probe"],
                           env=dict(os.environ, CORVEL_BINARY_REPOSITORY="http://probe"))
        found = re.search(rb"http://probe/__linux__/([a-z0-9]+)/latest", probe.stdout)
        if not found:
            raise unittest.SkipTest("the binary service builds nothing for this system")
        cls.build_root = tempfile.mkdtemp(prefix="corvel-load-")
        cls.addClassCleanup(shutil.rmtree, cls.build_root, ignore_errors=True)
        # corvelbroken links libcorveltest.so, found through its run path while it is built.
        shared = os.path.join(cls.build_root, "shared")
        os.makedirs(shared)
        with open(os.path.join(shared, "corveltest.c"), "w") as f:
            f.write("int corveltest_answer(void) { return 42; }\n")
        library = os.path.join(shared, "libcorveltest.so")
        subprocess.run(["gcc", "-shared", "-fPIC", "-o", library, os.path.join(shared, "corveltest.c")], check=True)
        packages = os.path.join(cls.build_root, "packages")
        broken = write_package(packages, "corvelbroken", files={
            "src/broken.c": BROKEN_C,
            "src/Makevars": "PKG_LIBS = -L%s -Wl,-rpath,%s -lcorveltest\n" % (shared, shared),
        }, code='answer <- function() .Call("corvelbroken_answer", PACKAGE = "corvelbroken")\n')
        fine = write_package(packages, "corvelfine", files={"src/fine.c": FINE_C},
                             code='answer <- function() .Call("corvelfine_answer", PACKAGE = "corvelfine")\n')
        user = write_package(packages, "corveluser", imports="corvelbroken", code="twice <- function() 2 * answer()\n")
        for folder, namespace in ((broken, "useDynLib(corvelbroken)\nexport(answer)\n"),
                                  (fine, "useDynLib(corvelfine)\nexport(answer)\n"),
                                  (user, "importFrom(corvelbroken, answer)\nexport(twice)\n")):
            with open(os.path.join(folder, "NAMESPACE"), "w") as f:
                f.write(namespace)
        # Its system-requirements API names a system package for corvelbroken on every system.
        cls.service = harness.LocalBinaryService([broken, fine, user], platform=found.group(1).decode(),
                                                 repository="cran", sysreqs=AnySystem(corvelbroken=["libcorveltest1"]))
        cls.addClassCleanup(cls.service.close)
        os.remove(library)

    def setUp(self):
        super().setUp()
        self.traps = harness.failing_compilers(self.root)
        self.report = os.path.join(self.root, "report.json")

    def corvel(self, *args, traps=True):
        """corvel with `args` into the test's library, writing a report; with `traps`, compilers
        that fail first on PATH show that it compiled nothing."""
        path = self.traps + os.pathsep + os.environ["PATH"] if traps else os.environ["PATH"]
        env = dict(self.env, PATH=path, CORVEL_BINARY_REPOSITORY=self.service.repository_url)
        return run_corvel([*args, "-l", self.library, "--report", self.report], env=env, cwd=self.root)

    def reported(self):
        with open(self.report) as f:
            return {p["name"]: (p["status"], p["reason"], p["packages"]) for p in json.load(f)["packages"]}

    def test_a_binary_that_cannot_be_loaded_fails_naming_the_library(self):
        result = self.corvel("--binary", "corvelbroken", "corvelfine", "corveluser")
        self.assertEqual(result.returncode, 1, text(result))
        # All three are unpacked into the library: the check, not the install, tells them apart.
        for name in ("corvelbroken", "corvelfine", "corveluser"):
            self.assertTrue(os.path.exists(os.path.join(self.library, name, "Meta", "package.rds")), name)
        lines, after = summary_of(result)
        self.assertEqual(len(lines), 3, lines)
        self.assertRegex(lines[0], r"^corvelbroken 1\.0\.0 failed: cannot be loaded: .*libcorveltest\.so: "
                                   r"cannot open shared object file")
        self.assertEqual(lines[1], "corvelfine 1.0.0 installed in " + self.library)
        self.assertEqual(lines[2], "corveluser 1.0.0 failed: its dependency corvelbroken cannot be loaded")
        self.assertIn("hint: corvelbroken cannot be loaded without the shared library libcorveltest.so", after[0])
        self.assertIn("these packages were not installed: corvelbroken, corveluser", text(result))
        self.assertEqual(self.reported(), {
            "corvelbroken": ("failed", "cannot_load", ["libcorveltest.so"]),
            "corvelfine": ("installed", None, []),
            "corveluser": ("failed", "dependency_failed", ["corvelbroken"]),
        })

    def test_with_sysreqs_the_hint_names_the_system_package(self):
        result = self.corvel("--binary", "--sysreqs", "corveluser")
        self.assertEqual(result.returncode, 1, text(result))
        lines, after = summary_of(result)
        self.assertEqual(lines[0], "corveluser 1.0.0 failed: its dependency corvelbroken cannot be loaded")
        self.assertIn("hint: corvelbroken cannot be loaded without the shared library libcorveltest.so, which is "
                      "not on this machine: install the system package libcorveltest1", after, text(result))

    def test_a_dependency_that_came_along_from_a_binary_repository_is_told(self):
        # A CRAN-like repository of binaries that R takes for sources: R built none of them here.
        # The compiler pre-flight goes by the index, which says they need compiling.
        repository = "file://" + os.path.join(self.service.root, "binary")
        result = self.corvel("--cran", repository, "corveluser", traps=False)
        self.assertEqual(len(re.findall(r"installing \*binary\* package", text(result))), 2, text(result))
        self.assertEqual(result.returncode, 1, text(result))
        lines, after = summary_of(result)
        self.assertEqual(lines, ["corveluser 1.0.0 failed: its dependency corvelbroken cannot be loaded"])
        self.assertIn("libcorveltest.so", after[0])
        self.assertRegex(text(result), r"cannot load corvelbroken: .*libcorveltest\.so: cannot open shared object file")
        self.assertEqual(self.reported(), {"corveluser": ("failed", "dependency_failed", ["corvelbroken"])})
        # Both stay in the library, as R installed them.
        self.assertTrue(self.installed("corvelbroken") and self.installed("corveluser"))

    def test_binaries_that_load_are_installed_in_any_library(self):
        for name, library in (("a plain library", self.library),
                              ("a hostile library", os.path.join(self.root, "lib $(touch pwned) 'q' \"d\" `x` ;*"))):
            with self.subTest(name):
                self.library = library
                os.makedirs(library, exist_ok=True)
                result = self.corvel("--binary", "corvelfine")
                self.assertEqual(result.returncode, 0, text(result))
                lines, after = summary_of(result)
                self.assertEqual(lines, ["corvelfine 1.0.0 installed in " + library])
                self.assertNotIn("hint:", text(result))
                # The check did load there: a broken binary beside it is caught.
                result = self.corvel("--binary", "corvelbroken")
                self.assertEqual(result.returncode, 1, text(result))
                self.assertEqual(self.reported(), {"corvelbroken": ("failed", "cannot_load", ["libcorveltest.so"])})
                self.assertFalse(os.path.exists(os.path.join(self.root, "pwned")))

if __name__ == "__main__":
    unittest.main()
