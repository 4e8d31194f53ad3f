"""Long package lists with the real R: R drops -e text beyond its buffer and would then read
R code from standard input, so corvel hands such an expression over another way. It must
behave as the -e run does."""

import os
import shutil
import tempfile
import unittest

from harness import EXAMPLE_PACKAGE, r_env, run_corvel, share_repository

STDIN_CODE = b'cat("STDIN RAN\\n")\n'

share_repository(globals(), [EXAMPLE_PACKAGE])


def missing(count):
    return ["nosuchpkg%d" % i for i in range(1, count + 1)]


class LongPackageLists(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvel-long-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.env = r_env(self.root)

    def run_install(self, packages, library_name="lib", env=None):
        library = os.path.join(self.root, library_name)
        os.makedirs(library, exist_ok=True)
        result = run_corvel(["--url", repository.url, "-l", library, *packages], env=env or self.env,
                            input=STDIN_CODE, stdin=None)
        output = result.stdout + result.stderr
        self.assertNotIn(b"STDIN RAN", output)
        self.assertNotIn(b"omitted as input is too long", output)
        return result, library

    def test_missing_packages_end_non_zero_and_are_named(self):
        for count in (300, 1500):
            with self.subTest(count=count):
                result, _ = self.run_install(missing(count))
                self.assertEqual(result.returncode, 1, result.stderr[-2000:])
                # R cuts error messages at 1,000 bytes (options(warning.length)).
                self.assertIn(b"these packages were not installed: " +
                              b", ".join(name.encode() for name in missing(50)), result.stderr)

    def test_good_package_among_many_missing_is_installed(self):
        names = missing(1000)
        result, library = self.run_install(names[:500] + ["corvelhello"] + names[500:])
        self.assertEqual(result.returncode, 1)
        self.assertTrue(os.path.exists(os.path.join(library, "corvelhello", "DESCRIPTION")))
        self.assertNotIn(b"corvelhello", result.stderr.split(b"these packages were not installed")[-1])

    def test_non_ascii_library_as_with_a_short_list(self):
        # The library's name reaches R as bytes in either locale, through -e or the variable.
        for locale in ("C", "C.UTF-8"):
            for count in (0, 1000):
                with self.subTest(locale=locale, missing=count):
                    env = dict(self.env, LANG=locale, LC_ALL=locale)
                    name = "lib-Zürich-東京-%s-%d" % (locale, count)
                    result, library = self.run_install(["corvelhello", *missing(count)], name, env)
                    self.assertEqual(result.returncode, 1 if count else 0, result.stderr[-2000:])
                    self.assertEqual(os.listdir(os.path.join(self.root, name)), ["corvelhello"])


if __name__ == "__main__":
    unittest.main()
