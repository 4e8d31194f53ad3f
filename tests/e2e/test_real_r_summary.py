"""What a run tells at its end, with the real R and local repositories on 127.0.0.1: a package
counts as installed only with its hard dependencies, the summary on standard error, the JSON
report, --quiet, and the compiler pre-flight."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import unittest
import uuid

import harness
from harness import BINARY_PACKAGES, UNPARSABLE, RealRCase, run_corvel, write_package
from harness import output_text as text



def setUpModule():
    if not harness.have_rscript():
        raise unittest.SkipTest("R is not installed")
    harness.require_binary(None)


# What to install for a toolchain on Debian, as the run says it once.
HINT = ("install r-base-dev (Debian, Ubuntu: apt-get install r-base-dev) or your distribution's equivalent; "
        "or use --binary, which installs binary packages that need no compiling")


def last_line(result):
    """The last line of standard error before R's own "Execution halted"."""
    lines = result.stderr.decode(errors="replace").rstrip("\n").split("\n")
    return lines[-2] if lines[-1] in ("Execution halted", "Ausführung angehalten") else lines[-1]


def summary_of(result):
    """The summary's package lines and its count line."""
    lines = result.stderr.decode(errors="replace").split("\n")
    start = lines.index("Summary:")
    end = next(i for i in range(start + 1, len(lines)) if not lines[i].startswith("  "))
    return [line[2:] for line in lines[start + 1:end]], lines[end]


class SummaryCase(RealRCase):
    def setUp(self):
        super().setUp()
        self.sources = os.path.join(self.root, "sources")

    def packages_in_library(self):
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
        probe = run_corvel(["--binary", "--print", "xx"], env=dict(os.environ, CORVEL_BINARY_REPOSITORY="http://probe"))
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
        self.assertEqual(self.packages_in_library(), ["binarytop"], text(result))
        self.assertEqual(result.returncode, 1, text(result))
        self.assertIn("binarydep", text(result).split("installing *binary* package")[-1])
        self.assertEqual(last_line(result), "Error: these packages were not installed: binarytop")
        lines, counts = summary_of(result)
        self.assertEqual(lines, ["binarytop 1.0.0 failed: installed without its dependencies binarydep"])
        self.assertTrue(counts.startswith("1 failed in "), counts)

    def test_a_source_package_whose_dependency_fails_to_build_fails(self):
        cran = self.serve(write_package(self.sources, "corvelbroken", code=UNPARSABLE),
                          write_package(self.sources, "corveluser", imports="corvelbroken"))
        result = run_corvel(["--url", cran.url, "-l", self.library, "corveluser"], env=self.env)
        self.assertEqual(result.returncode, 1, text(result))
        self.assertEqual(self.packages_in_library(), [])
        self.assertEqual(last_line(result), "Error: these packages were not installed: corveluser")


class SummaryAndReport(SummaryCase):
    """One run with a package of each kind; the summary and the report tell the same, in any
    language R speaks."""

    def run_table(self, **env):
        cran = self.serve(write_package(self.sources, "corvelhello", "1.0.0"),
                          write_package(self.sources, "corvelbroken", code=UNPARSABLE),
                          write_package(self.sources, "corveluser", imports="corvelbroken"),
                          write_package(os.path.join(self.sources, "new"), "brokenc", "0.3.2", code=UNPARSABLE),
                          write_package(os.path.join(self.sources, "new"), "corvelupd", "1.1"))
        for name, version in (("brokenc", "0.3.1"), ("corvelupd", "1.0")):
            old = write_package(os.path.join(self.sources, "old"), name, version)
            subprocess.run(["R", "CMD", "INSTALL", "-l", self.library, old], env=self.env, check=True,
                           capture_output=True)
        report = os.path.join(self.root, "report.json")
        result = run_corvel(["--url", cran.url, "-l", self.library, "--report", report, "corvelhello", "corvelupd",
                             "brokenc", "corvelhelo", "corveluser"], env=dict(self.env, **env))
        with open(report, encoding="utf-8") as f:
            return cran, result, json.load(f)

    def check_table(self, cran, result, report):
        self.assertEqual(result.returncode, 1, text(result))
        self.assertEqual(last_line(result).split(": ", 1)[1],
                         "these packages were not installed: brokenc, corvelhelo, corveluser")
        lines, counts = summary_of(result)
        self.assertEqual(lines, [
            "corvelhello 1.0.0 installed in " + self.library,
            "corvelupd updated 1.0 -> 1.1",
            "brokenc 0.3.1 kept, 0.3.2 failed: failed to build or install (see R's output above)",
            "corvelhelo failed: not found in any repository (searched %s, %s); closest names: corvelhello"
            % (cran.url, harness.DEFAULT_REPOSITORY),
            "corveluser failed: its dependency corvelbroken failed",
        ])
        self.assertRegex(counts, r"^1 installed, 1 updated, 3 failed in [0-9.]+ s$")
        self.assertEqual(report["exit_status"], 1)
        self.assertEqual(report["library"], self.library)
        self.assertEqual(report["repositories"], [cran.url, harness.DEFAULT_REPOSITORY])
        self.assertEqual(report["corvel_version"], harness.VERSION)
        rows = [(p["name"], p["requested_as"], p["status"], p["reason"], p["version_before"], p["version_after"],
                 p["packages"]) for p in report["packages"]]
        self.assertEqual(rows, [
            ("corvelhello", "corvelhello", "installed", None, None, "1.0.0", []),
            ("corvelupd", "corvelupd", "updated", None, "1.0", "1.1", []),
            ("brokenc", "brokenc", "kept", "build_failed", "0.3.1", "0.3.1", []),
            ("corvelhelo", "corvelhelo", "failed", "not_found", None, None, ["corvelhello"]),
            ("corveluser", "corveluser", "failed", "dependency_failed", None, None, ["corvelbroken"]),
        ])
        self.assertEqual(report["packages"][0]["repository"], cran.url + "src/contrib")

    def test_each_kind_of_result(self):
        self.check_table(*self.run_table())

    def test_credentials_in_a_repository_url_stay_out_of_the_summary_and_the_report(self):
        cran = self.serve(write_package(self.sources, "corvelhello", "1.0.0"))
        secret = "s3cret-%s" % uuid.uuid4().hex
        url = cran.url.replace("http://", "http://corvel:%s@" % secret)
        shown = cran.url.replace("http://", "http://***@")
        report = os.path.join(self.root, "report.json")
        result = run_corvel(["--url", url, "-l", self.library, "--report", report, "corvelhello", "corvelhelo"],
                            env=self.env)
        self.assertEqual(result.returncode, 1, text(result))
        lines, _ = summary_of(result)
        self.assertEqual(lines[1], "corvelhelo failed: not found in any repository (searched %s, %s); closest "
                                   "names: corvelhello" % (shown, harness.DEFAULT_REPOSITORY))
        with open(report, encoding="utf-8") as f:
            written = f.read()
        self.assertNotIn(secret, written)
        self.assertEqual(json.loads(written)["repositories"], [shown, harness.DEFAULT_REPOSITORY])
        self.assertEqual(json.loads(written)["packages"][0]["repository"], shown + "src/contrib")
        self.assertNotIn(secret, result.stderr.decode(errors="replace").split("Summary:")[1])

    def test_under_german_messages(self):
        cran, result, report = self.run_table(LANGUAGE="de")
        self.assertIn("Fehler", result.stderr.decode())
        self.check_table(cran, result, report)

    def test_hostile_names_and_paths_give_valid_json(self):
        cran = self.serve(write_package(self.sources, "corvelhello", "1.0.0"))
        hostile = 'q"b\\t\tü€'
        # R CMD INSTALL can't install into a folder whose name holds a tab.
        library = os.path.join(self.root, "lib " + hostile.replace("\t", ""))
        report = os.path.join(self.root, "report " + hostile + ".json")
        # Package words are names by R's rule, so the hostile text travels in the paths.
        result = run_corvel(["--url", cran.url, "-l", library, "--report", report, "corvelhello", "corvelabsent"],
                            env=self.env)
        self.assertEqual(result.returncode, 1, text(result))
        with open(report, encoding="utf-8") as f:
            written = json.load(f)
        self.assertEqual(written["library"], library)
        self.assertEqual([(p["name"], p["status"]) for p in written["packages"]],
                         [("corvelhello", "installed"), ("corvelabsent", "failed")])

    def test_a_report_is_written_when_r_stops_early_and_on_success(self):
        cran = self.serve(write_package(self.sources, "corvelhello", "1.0.0"))
        report = os.path.join(self.root, "report.json")
        blocked = os.path.join(self.root, "file")
        open(blocked, "w").close()
        # A library that can't be created stops R before the installed-check.
        for library, status in ((os.path.join(blocked, "lib"), 1), (self.library, 0)):
            with self.subTest(library=library):
                result = run_corvel(["--url", cran.url, "-l", library, "--report", report, "corvelhello"],
                                    env=self.env)
                self.assertEqual(result.returncode, status, text(result))
                with open(report, encoding="utf-8") as f:
                    self.assertEqual(json.load(f)["exit_status"], status)


class ReportTargets(SummaryCase):
    """The report reaches any file the user names: standard output, pipes and FIFOs written in
    place, a regular file replaced whole. The earlier report at the path never outlives a run."""

    STALE = b'{"exit_status": 0, "stale": true}\n'

    def drafts(self, folder):
        return [name for name in os.listdir(folder) if name.startswith((".corvel-report-", "corvel-report-"))]

    def run_to(self, target, cran, **kwargs):
        library = os.path.join(self.root, "lib-" + uuid.uuid4().hex)
        return run_corvel(["--url", cran.url, "-l", library, "--report", target, "corvelhello"], env=self.env,
                          **kwargs)

    def read_back(self, how, cran):
        """A run whose report goes to a target of the kind `how`; gives the result, the report
        as read back and whether R's own output went to standard error."""
        if how in ("-", "/dev/stdout"):
            result = self.run_to(how, cran)
            return result, result.stdout, True
        if how == "pipe":
            # What >(...) hands over: a descriptor of a pipe, named /dev/fd/N.
            read_end, write_end = os.pipe()
            with os.fdopen(read_end, "rb") as reader:
                result = self.run_to("/dev/fd/%d" % write_end, cran, pass_fds=[write_end])
                os.close(write_end)
                return result, reader.read(), False
        folder = tempfile.mkdtemp(dir=self.root)
        if how == "fifo":
            fifo = os.path.join(folder, "report.fifo")
            os.mkfifo(fifo)
            got = {}

            def read():
                with open(fifo, "rb") as f:
                    got["bytes"] = f.read()

            reader = threading.Thread(target=read, daemon=True)
            reader.start()
            result = self.run_to(fifo, cran)
            reader.join(timeout=30)
            if reader.is_alive():
                # Nobody wrote: a writer that opens and closes at once lets the reader go.
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                reader.join()
            return result, got.get("bytes"), False
        path = os.path.join(folder, "report.json")
        with open(path, "wb") as f:
            f.write(self.STALE)
        linked = os.path.join(folder, "linked.json")
        os.symlink(path, linked)
        result = self.run_to(path if how == "file" else linked, cran)
        # The link still leads to the report.
        self.assertTrue(os.path.islink(linked))
        with open(path, "rb") as f:
            return result, f.read(), False

    def test_every_kind_of_target_gets_the_report_alone(self):
        cran = self.serve(write_package(self.sources, "corvelhello", "1.0.0"))
        for how in ("-", "/dev/stdout", "pipe", "fifo", "file", "link to a file"):
            with self.subTest(how=how):
                result, written, moved = self.read_back(how, cran)
                self.assertEqual(result.returncode, 0, text(result))
                report = json.loads(written)
                self.assertEqual((report["exit_status"], [p["status"] for p in report["packages"]]),
                                 (0, ["installed"]))
                self.assertNotIn("stale", report)
                if moved:
                    # R's own output (R CMD INSTALL writes on standard output) went to standard error.
                    self.assertIn(b"* installing *source* package", result.stderr)
                    self.assertIn(b"Summary:", result.stderr)
                for folder, _, _ in os.walk(self.root):
                    self.assertEqual(self.drafts(folder), [], folder)

    def test_a_report_that_cannot_be_written_fails_before_r_starts(self):
        cran = self.serve(write_package(self.sources, "corvelhello", "1.0.0"))
        target = os.path.join(self.root, "no", "such", "folder", "r.json")
        result = self.run_to(target, cran)
        self.assertEqual(result.returncode, 1, text(result))
        self.assertIn(("cannot write the report %s: " % target).encode(), result.stderr)
        self.assertNotIn(b"installing", result.stderr)


class Quiet(SummaryCase):
    def test_a_quiet_success_shows_progress_and_the_summary_only(self):
        cran = self.serve(write_package(self.sources, "corvelbase", "1.0.0"),
                          write_package(self.sources, "corveltop", "2.0.0", imports="corvelbase"))
        plain = run_corvel(["--url", cran.url, "-l", self.library, "corveltop"], env=self.env)
        shutil.rmtree(self.library)
        quiet = run_corvel(["--url", cran.url, "-l", self.library, "--quiet", "corveltop"], env=self.env)
        self.assertEqual((plain.returncode, quiet.returncode), (0, 0), text(quiet))
        lines = [line for line in quiet.stderr.decode().split("\n") if line]
        self.assertEqual(lines[-5:], ["[1/2] corvelbase 1.0.0", "[2/2] corveltop 2.0.0", "Summary:",
                                      "  corveltop 2.0.0 installed in " + self.library, lines[-1]])
        self.assertNotIn("installing *source* package", text(quiet))
        self.assertLess(len(text(quiet).splitlines()), len(text(plain).splitlines()) // 2, text(quiet))

    def test_a_quiet_failure_shows_the_end_of_the_failed_build_log(self):
        cran = self.serve(write_package(self.sources, "corvelbroken", code=UNPARSABLE),
                          write_package(self.sources, "corveluser", imports="corvelbroken"))
        result = run_corvel(["--url", cran.url, "-l", self.library, "--quiet", "corveluser"], env=self.env)
        self.assertEqual(result.returncode, 1, text(result))
        stderr = result.stderr.decode()
        self.assertIn("[1/2] corvelbroken failed", stderr)
        log = stderr.split("The end of the build log of corvelbroken:\n", 1)[1].split("Summary:")[0]
        self.assertIn("unable to collate and parse R files for package", log)
        self.assertLessEqual(len(log.splitlines()), 20 + 2)
        self.assertIn("corveluser failed: its dependency corvelbroken failed", stderr)
        self.assertEqual(last_line(result), "Error: these packages were not installed: corveluser")
        # The logs went with R's session folder.
        self.assertEqual([name for name in os.listdir(self.root) if name.startswith("Rtmp")], [])


class CompilerPreflight(SummaryCase):
    """With R's make and C compiler off PATH (R's own programs stay reachable)."""

    def without_compilers(self):
        folder = os.path.join(self.root, "bin")
        os.mkdir(folder)
        for program in ("sh", "uname", "sed", "rm", "cat", "mkdir", "ls", "tar", "gzip", "grep", "Rscript", "R",
                        "basename", "dirname", "expr", "tr", "cp", "mv", "chmod", "touch", "find", "readlink"):
            found = shutil.which(program)
            if found:
                os.symlink(found, os.path.join(folder, program))
        return dict(self.env, PATH=folder)

    def test_each_package_that_needs_compiling_fails_on_its_own_and_the_others_install(self):
        cran = self.serve(*BINARY_PACKAGES, write_package(self.sources, "alpha", "1.0.0"))
        missing = "(make (make) is not found)"
        env = self.without_compilers()
        # What is asked for, what each package's line says, and the packages installed.
        cases = [
            (["binarydep", "alpha"], ["binarydep failed: a compiler is needed to build binarydep " + missing]),
            (["binarytop", "alpha"], ["binarytop failed: a compiler is needed to build binarydep " + missing]),
        ]
        for words, failed in cases:
            with self.subTest(words=words):
                shutil.rmtree(self.library)
                os.mkdir(self.library)
                report = os.path.join(self.root, "report.json")
                result = run_corvel(["--url", cran.url, "-l", self.library, "--report", report, *words], env=env)
                self.assertEqual(result.returncode, 1, text(result))
                self.assertEqual(self.packages_in_library(), ["alpha"], text(result))
                lines, counts = summary_of(result)
                self.assertEqual(lines, failed + ["alpha 1.0.0 installed in " + self.library])
                self.assertTrue(counts.startswith("1 installed, 1 failed in "), counts)
                # Nothing of the held-back packages was downloaded.
                self.assertNotIn("binarydep_1.0.0.tar.gz", text(result))
                self.assertIn("alpha_1.0.0.tar.gz", text(result))
                errors = result.stderr.decode().rstrip("\n").split("\n")
                self.assertEqual(errors[-3:-1], ["Error: these packages were not installed: " + words[0],
                                                 "hint: to build packages, " + HINT])
                self.assertEqual(text(result).count(HINT), 1, text(result))
                with open(report, encoding="utf-8") as f:
                    rows = [(p["name"], p["status"], p["reason"], p["packages"]) for p in json.load(f)["packages"]]
                self.assertEqual(rows, [(words[0], "failed", "compiler_needed", ["binarydep"]),
                                        ("alpha", "installed", None, [])])

    def test_a_package_without_compiled_code_still_installs(self):
        cran = self.serve(write_package(self.sources, "corvelhello", "1.0.0"))
        result = run_corvel(["--url", cran.url, "-l", self.library, "corvelhello"], env=self.without_compilers())
        self.assertEqual(result.returncode, 0, text(result))
        self.assertEqual(self.packages_in_library(), ["corvelhello"])


if __name__ == "__main__":
    unittest.main()
