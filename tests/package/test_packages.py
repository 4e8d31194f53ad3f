"""The release packages in dist/ (tools/package), as a user gets them: the Debian package's
control fields, files, changelog and lintian's verdict; the corvel of each package running; the
manual page, completion and documents inside them, with every link of the documents leading to a
file of the package; nothing of the build machine's folders in the programs.

Run from the source tree after tools/package: python3 -m unittest discover -s tests/package
"""

import glob
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from docs_support import bash_complete, help_options, man_options, render_man  # noqa: E402

DIST = os.path.join(SOURCE_DIR, "dist")
WINE_RUNNER = os.path.join(SOURCE_DIR, "cmake", "toolchains", "wine-test-runner.sh")
# The windows preset's tests leave a filled wine prefix; starting in a new one takes a while.
WINE_PREFIX = os.environ.get("CORVEL_WINE_PREFIX", os.path.join(SOURCE_DIR, "build", "windows", "wine-prefix"))
TIMEOUT = 300


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as file:
        return re.search(r"project\(corvel VERSION ([^ )]+)", file.read()).group(1)


VERSION = project_version()
DEB = os.path.join(DIST, f"corvel_{VERSION}_amd64.deb")
TARBALL = os.path.join(DIST, f"corvel-{VERSION}-linux-x86_64.tar.gz")
ZIP = os.path.join(DIST, f"corvel-{VERSION}-windows-x86_64.zip")

# Folders of the machine that built the packages, which no program in them may name.
BUILD_FOLDERS = [SOURCE_DIR, os.path.join(SOURCE_DIR, "build")]
# The documents that each package holds beside its README: the changelog and the design notes.
DOCUMENTS = ["CHANGELOG.md"] + sorted("docs/" + name for name in os.listdir(os.path.join(SOURCE_DIR, "docs"))
                                      if name.endswith(".md"))
# A link of Markdown to a file: [text](target), the target neither a web address nor an anchor.
FILE_LINK = re.compile(r"\]\((?!https?://|#)([^)#\s]+)(?:#[^)]*)?\)")

_session = {}


def setUpModule():
    missing = [path for path in (DEB, TARBALL, ZIP) if not os.path.exists(path)]
    if missing:
        raise unittest.SkipTest("build the packages first (tools/dev package); missing: " + ", ".join(missing))
    _session["root"] = tempfile.mkdtemp(prefix="corvel-packages-")


def tearDownModule():
    shutil.rmtree(_session.get("root", ""), ignore_errors=True)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT, **kwargs)


def unpacked(name, unpack):
    """The folder that `unpack` filled with a package, once per session."""
    folder = os.path.join(_session["root"], name)
    if not os.path.isdir(folder):
        os.mkdir(folder)
        unpack(folder)
    return folder


def deb_root():
    return unpacked("deb", lambda folder: subprocess.run(["dpkg-deb", "-x", DEB, folder], check=True))


def tar_root():
    def unpack(folder):
        with tarfile.open(TARBALL) as tar:
            tar.extractall(folder, filter="tar")
    return os.path.join(unpacked("tar", unpack), f"corvel-{VERSION}-linux-x86_64")


def zip_root():
    def unpack(folder):
        with zipfile.ZipFile(ZIP) as archive:
            archive.extractall(folder)
    return os.path.join(unpacked("zip", unpack), f"corvel-{VERSION}-windows-x86_64")


def assert_documents(test, folder):
    """`folder` holds the README and the DOCUMENTS as the sources have them (line ends aside), and
    every link between them to a file, other than the licence, leads to a file in `folder`."""
    for name in ["README.md", *DOCUMENTS]:
        with test.subTest(document=name):
            with open(os.path.join(folder, name), encoding="utf-8", newline="") as shipped:
                text = shipped.read().replace("\r\n", "\n")
            with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as source:
                test.assertEqual(text, source.read())
            for target in FILE_LINK.findall(text):
                if target == "LICENSE":  # the packages keep it their own way (copyright, LICENSE.txt)
                    continue
                linked = os.path.normpath(os.path.join(folder, os.path.dirname(name), target))
                test.assertTrue(os.path.exists(linked), "%s links to %s, which the package lacks" % (name, target))


def assert_names_no_build_folder(test, program):
    found = run(["strings", "-a", program], check=True).stdout
    for folder in BUILD_FOLDERS:
        test.assertNotIn(folder, found, program)


class DebianPackage(unittest.TestCase):
    def test_control_fields(self):
        fields = ["Package", "Version", "Architecture", "Depends", "Recommends", "Section", "Priority", "Maintainer",
                  "Installed-Size", "Description"]
        values = dict(zip(fields, run(["dpkg-deb", "-f", DEB, *fields], check=True).stdout.splitlines()))
        self.assertEqual({name: value.split(": ", 1)[0] for name, value in values.items()},
                         {name: name for name in fields})
        values = {name: value.split(": ", 1)[1] for name, value in values.items()}
        self.assertEqual((values["Package"], values["Version"], values["Architecture"]), ("corvel", VERSION, "amd64"))
        self.assertEqual(values["Depends"], "r-base-core")
        self.assertEqual(values["Recommends"], "r-cran-remotes, git, r-base-dev, bash-completion")
        self.assertGreater(int(values["Installed-Size"]), 0)

    def test_files_owned_by_root_with_the_right_modes(self):
        listing = run(["dpkg-deb", "-c", DEB], check=True).stdout.splitlines()
        entries = {line.split()[-1].removeprefix("."): (line.split()[0], line.split()[1]) for line in listing}
        expected = {
            "/usr/bin/corvel": "-rwxr-xr-x",
            "/usr/share/man/man1/corvel.1.gz": "-rw-r--r--",
            "/usr/share/bash-completion/completions/corvel": "-rw-r--r--",
            "/usr/share/doc/corvel/README.md": "-rw-r--r--",
            "/usr/share/doc/corvel/copyright": "-rw-r--r--",
            "/usr/share/doc/corvel/changelog.gz": "-rw-r--r--",
            **{"/usr/share/doc/corvel/" + name: "-rw-r--r--" for name in DOCUMENTS},
        }
        for path, mode in expected.items():
            with self.subTest(path=path):
                self.assertEqual(entries.get(path), (mode, "root/root"))
        self.assertTrue(all(owner == "root/root" for _, owner in entries.values()), entries)

    def test_unpacked_corvel_runs(self):
        corvel = os.path.join(deb_root(), "usr", "bin", "corvel")
        version = run([corvel, "--version"])
        self.assertEqual((version.returncode, version.stdout), (0, f"corvel {VERSION}\n"))
        help_result = run([corvel, "--help"])
        self.assertEqual(help_result.returncode, 0)
        self.assertIn("--library", help_options(help_result.stdout))
        assert_names_no_build_folder(self, corvel)

    def test_lintian_finds_no_error(self):
        result = run(["lintian", "--no-tag-display-limit", DEB])
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout)
        self.assertNotIn(result.returncode, (2,), result.stderr)  # 2: lintian itself failed

    def test_man_page_and_completion_cover_every_option(self):
        root = deb_root()
        with gzip.open(os.path.join(root, "usr/share/man/man1/corvel.1.gz"), "rt", encoding="utf-8") as page:
            text, warnings = render_man(page.read())
        self.assertEqual(warnings, "")
        completion = os.path.join(root, "usr/share/bash-completion/completions/corvel")
        options = help_options(run([os.path.join(root, "usr/bin/corvel"), "--help"], check=True).stdout)
        _, offers = bash_complete(completion, ["corvel", "-"])
        self.assertEqual(sorted(offers), sorted(options))
        described = man_options(text)
        self.assertEqual([option for option in options if option not in described], [])
        self.assertEqual(bash_complete(completion, ["corvel", "--li"]), ("complete -F _corvel corvel", ["--library"]))

    def test_documents_and_their_links(self):
        assert_documents(self, os.path.join(deb_root(), "usr/share/doc/corvel"))

    def test_changelog_holds_this_version_s_changes(self):
        with gzip.open(os.path.join(deb_root(), "usr/share/doc/corvel/changelog.gz"), "rt", encoding="utf-8") as file:
            lines = file.read().splitlines()
        self.assertEqual(lines[0], f"corvel ({VERSION}) unstable; urgency=medium")
        self.assertTrue(lines[-1].startswith(" -- "), lines[-1])
        entries = [line for line in lines if line.startswith("  * ")]
        self.assertGreater(len(entries), 1, lines)
        self.assertEqual([line for line in lines[1:-1] if line and not line.startswith("  ")], [])
        self.assertEqual([line for line in lines if len(line) > 80], [])

    def test_copyright_is_machine_readable(self):
        with open(os.path.join(deb_root(), "usr/share/doc/corvel/copyright"), encoding="utf-8") as file:
            copyright_text = file.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nLicense: Expat\n Permission is hereby granted", copyright_text)


class LinuxTarball(unittest.TestCase):
    def test_contents_and_corvel_runs(self):
        root = tar_root()
        self.assertEqual(sorted(os.listdir(root)),
                         ["CHANGELOG.md", "LICENSE", "README.md", "corvel", "corvel.1", "corvel.bash", "docs"])
        assert_documents(self, root)
        version = run([os.path.join(root, "corvel"), "--version"])
        self.assertEqual((version.returncode, version.stdout), (0, f"corvel {VERSION}\n"))
        self.assertNotIn("NEEDED", run(["readelf", "-d", os.path.join(root, "corvel")]).stdout)  # static
        assert_names_no_build_folder(self, os.path.join(root, "corvel"))
        with tarfile.open(TARBALL) as tar:
            self.assertEqual({(member.uid, member.gid) for member in tar.getmembers()}, {(0, 0)})


class WindowsZip(unittest.TestCase):
    def test_contents(self):
        root = zip_root()
        self.assertEqual(sorted(os.listdir(root)),
                         ["CHANGELOG.md", "LICENSE.txt", "README.md", "corvel-completion.ps1", "corvel.exe", "docs"])
        assert_documents(self, root)
        for name in ("README.md", "LICENSE.txt", "corvel-completion.ps1", *DOCUMENTS):
            with open(os.path.join(root, name), "rb") as file:
                text = file.read()
            with self.subTest(name=name):
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))
        with open(os.path.join(root, "corvel-completion.ps1"), encoding="utf-8") as file:
            self.assertIn("Register-ArgumentCompleter -Native -CommandName corvel, corvel.exe", file.read())
        assert_names_no_build_folder(self, os.path.join(root, "corvel.exe"))

    def test_corvel_exe_runs_under_wine(self):
        if shutil.which("wine") is None:
            self.skipTest("wine is not installed")
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        result = run(["sh", WINE_RUNNER, WINE_PREFIX, os.path.join(zip_root(), "corvel.exe"), "--version"], env=env,
                     stdin=subprocess.DEVNULL)
        self.assertEqual((result.returncode, result.stdout), (0, f"corvel {VERSION}\n"), result.stderr)


class Checksums(unittest.TestCase):
    def test_sums_name_the_three_packages(self):
        with open(os.path.join(DIST, "SHA256SUMS"), encoding="utf-8") as file:
            lines = file.read().splitlines()
        expected = []
        for path in (DEB, TARBALL, ZIP):
            with open(path, "rb") as package:
                expected.append(f"{hashlib.sha256(package.read()).hexdigest()}  {os.path.basename(path)}")
        self.assertEqual(lines, expected)


if __name__ == "__main__":
    unittest.main()
