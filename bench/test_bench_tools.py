"""The benchmark tools that stand in for a distant binary package service: bench/slow_repo.py
(a server with a delay per request and a rate cap per connection) and bench/binary_tree.py (a
generated tree of binary packages). Benchmarks and other tests read their figures off these, so
a delay that is not paid, a cap shared by all connections or a tree of the wrong shape would
make every figure wrong without any run failing."""

import collections
import hashlib
import http.client
import importlib.machinery
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest

BENCH = os.path.dirname(os.path.abspath(__file__))
SLOW_REPO = os.path.join(BENCH, "slow_repo.py")
BINARY_TREE = os.path.join(BENCH, "binary_tree.py")


def load(path, name):
    """The module in the file `path`, loaded under `name`."""
    module = types.ModuleType(name)
    module.__file__ = path
    importlib.machinery.SourceFileLoader(name, path).exec_module(module)
    return module


binary_tree = load(BINARY_TREE, "binary_tree")


def fetch_at_once(server, path, count):
    """(status, body, seconds) of `count` GETs of `path` from `server`, each on a connection of
    its own and all at once, and the seconds they took together."""
    results = []

    def fetch():
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=20)
        try:
            results.append(server.get(connection, path))
        finally:
            connection.close()

    began = time.monotonic()
    threads = [threading.Thread(target=fetch) for _ in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results, time.monotonic() - began


class SlowServer:
    """bench/slow_repo.py serving `folder` in a process of its own, as the benchmarks run it."""

    def __init__(self, folder, *options):
        descriptor, self.log = tempfile.mkstemp(prefix="requests-", suffix=".jsonl", dir=os.path.dirname(folder))
        os.close(descriptor)
        self.process = subprocess.Popen([sys.executable, "-u", SLOW_REPO, folder, "--log", self.log, *options],
                                        stdout=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()
        assert self.url.startswith("http://127.0.0.1:") and self.url.endswith("/"), self.url
        self.port = int(self.url.rstrip("/").rsplit(":", 1)[1])

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()

    def entries(self, count):
        """The log's entries, once it holds `count` of them: a line is written after its answer
        is done, so a client can be done reading before its line is there."""
        deadline = time.monotonic() + 10
        while True:
            with open(self.log) as file:
                entries = [json.loads(line) for line in file]
            if len(entries) >= count or time.monotonic() > deadline:
                return entries
            time.sleep(0.02)

    def get(self, connection, path):
        """(status, body, seconds) of a GET on `connection`."""
        began = time.monotonic()
        connection.request("GET", path)
        response = connection.getresponse()
        body = response.read()
        return response.status, body, time.monotonic() - began


class SlowRepoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="corvel-slow-repo-test-")
        cls.served = os.path.join(cls.root, "repo")
        os.makedirs(os.path.join(cls.served, "src", "contrib"))
        cls.payload = os.urandom(1_000_000)
        with open(os.path.join(cls.served, "src", "contrib", "big.tar.gz"), "wb") as file:
            file.write(cls.payload)
        with open(os.path.join(cls.served, "src", "contrib", "PACKAGES"), "w") as file:
            file.write("Package: a\nVersion: 1.0\n")
        with open(os.path.join(cls.root, "secret"), "w") as file:
            file.write("outside")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def server(self, *options):
        server = SlowServer(self.served, *options)
        self.addCleanup(server.stop)
        return server

    def test_serves_the_folder_at_the_root_and_under_any_service_platform_path(self):
        server = self.server()
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        self.addCleanup(connection.close)
        index = b"Package: a\nVersion: 1.0\n"
        cases = [
            ("/src/contrib/PACKAGES", 200, index),
            ("/__linux__/jammy/latest/src/contrib/PACKAGES", 200, index),
            ("/__linux__/rhel9/2025-01-01/src/contrib/PACKAGES?x=1", 200, index),
            ("/__linux__/jammy/latest/src/contrib/big.tar.gz", 200, self.payload),
            ("/src/contrib/missing.tar.gz", 404, None),
            # Nothing outside the folder, whatever the path.
            ("/../secret", 404, None),
            ("/__linux__/a/../../../secret", 404, None),
        ]
        for path, status, body in cases:
            with self.subTest(path=path):
                got_status, got_body, _ = server.get(connection, path)
                self.assertEqual(got_status, status)
                if body is not None:
                    self.assertEqual(got_body, body)

    def test_every_request_waits_the_latency_also_on_a_kept_connection(self):
        server = self.server("--latency-ms", "150")
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        self.addCleanup(connection.close)
        times = [server.get(connection, "/src/contrib/PACKAGES")[2] for _ in range(3)]
        for seconds in times:
            self.assertGreaterEqual(seconds, 0.15)
        self.assertLess(max(times), 1.0)
        self.assertEqual(len({entry["connection"] for entry in server.entries(3)}), 1, "keep-alive was not kept")

    def test_the_rate_caps_each_connection_on_its_own_and_connections_run_at_once(self):
        # 1 MB at 4 MB/s: at least 0.25 s alone; four at once on four connections take about as
        # long, where a cap shared by all (or one request at a time) would take four times that.
        server = self.server("--rate-mbps", "4", "--latency-ms", "100")
        results, elapsed = fetch_at_once(server, "/__linux__/jammy/latest/src/contrib/big.tar.gz", 4)
        self.assertEqual([status for status, _, _ in results], [200] * 4)
        self.assertTrue(all(body == self.payload for _, body, _ in results))
        for _, _, seconds in results:
            self.assertGreaterEqual(seconds, 0.1 + 0.25 * 0.95)
        self.assertLess(elapsed, 0.35 * 2.5)

        # The log shows them at once: four connections whose spans overlap, each with its bytes.
        entries = server.entries(4)
        self.assertEqual(len(entries), 4)
        self.assertEqual(len({entry["connection"] for entry in entries}), 4)
        self.assertEqual({(entry["method"], entry["status"], entry["bytes"]) for entry in entries},
                         {("GET", 200, len(self.payload))})
        self.assertLess(max(entry["start"] for entry in entries), min(entry["end"] for entry in entries))
        for entry in entries:
            self.assertGreaterEqual(entry["end"] - entry["start"], 0.1 + 0.25 * 0.95)
            self.assertEqual(entry["path"], "/__linux__/jammy/latest/src/contrib/big.tar.gz")

    def test_a_total_rate_caps_all_connections_together(self):
        # Four 1 MB files at once through a link of 8 MB/s: about 0.5 s for all, while each
        # connection alone may go at 40 MB/s.
        server = self.server("--rate-mbps", "40", "--total-rate-mbps", "8")
        results, elapsed = fetch_at_once(server, "/src/contrib/big.tar.gz", 4)
        self.assertEqual([status for status, _, _ in results], [200] * 4)
        self.assertGreaterEqual(elapsed, 0.5 * 0.95)
        self.assertLess(elapsed, 0.5 * 2)
        # Shared, not taken in turns: even the first file to end takes most of that time.
        entries = server.entries(4)
        self.assertEqual(len(entries), 4)
        self.assertGreaterEqual(min(entry["end"] for entry in entries) - min(entry["start"] for entry in entries), 0.4)

    def test_refuses_what_it_cannot_serve(self):
        for arguments in ([os.path.join(self.root, "nothing")], [self.served, "--latency-ms", "-1"],
                          [self.served, "--rate-mbps", "x"], [self.served, "--total-rate-mbps", "-2"]):
            with self.subTest(arguments=arguments):
                result = subprocess.run([sys.executable, SLOW_REPO, *arguments], capture_output=True, text=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")


class TreeShapeTest(unittest.TestCase):
    """The generated tree itself, without building it."""

    def check_shape(self, tree, packages):
        self.assertEqual(len(tree), packages)
        tops = [name for name, entry in tree.items() if entry["level"] == 0]
        self.assertEqual(tops, [binary_tree.TOP_NAME])
        # Imports point only to deeper levels (so there is no cycle), and each package is
        # imported from the level just above it: its level is its longest path from the top.
        importers = collections.defaultdict(list)
        for name, entry in tree.items():
            for dep in entry["imports"]:
                self.assertIn(dep, tree)
                self.assertGreater(tree[dep]["level"], entry["level"], (name, dep))
                importers[dep].append(name)
        for name, entry in tree.items():
            if entry["level"] > 0:
                self.assertIn(entry["level"] - 1, [tree[i]["level"] for i in importers[name]], name)
        self.assertEqual(max(entry["level"] for entry in tree.values()), binary_tree.LEVELS - 1)
        # The install order puts everything a package imports before it.
        order = binary_tree.install_order(tree)
        position = {name: i for i, name in enumerate(order)}
        for name, entry in tree.items():
            for dep in entry["imports"]:
                self.assertLess(position[dep], position[name])
        return importers

    def test_shapes_of_several_sizes_and_seeds(self):
        for packages, seed in ((6, 1), (12, 1), (12, 7), (100, 1), (100, 2), (250, 3)):
            with self.subTest(packages=packages, seed=seed):
                self.check_shape(binary_tree.make_tree(packages, seed), packages)

    def test_the_benchmark_tree_has_the_shape_of_a_large_real_one(self):
        tree = binary_tree.make_tree(100, 1)
        importers = self.check_shape(tree, 100)
        self.assertEqual(max(len(names) for names in importers.values()), 52)
        sizes = sorted(entry["size"] for entry in tree.values())
        self.assertAlmostEqual(sum(sizes) / 1e6, 76.5, delta=0.5)
        big = [size for size in sizes if size >= 4e6]
        self.assertEqual(len(big), 7)
        self.assertTrue(all(size <= 8e6 for size in big))
        typical = [size for size in sizes if 110_000 * 0.9 <= size <= 1_000_000]
        self.assertGreaterEqual(len(typical), 85)

    def test_the_same_size_and_seed_give_the_same_tree(self):
        self.assertEqual(binary_tree.make_tree(40, 5), binary_tree.make_tree(40, 5))
        self.assertNotEqual(binary_tree.make_tree(40, 5), binary_tree.make_tree(40, 6))

    def test_refuses_a_tree_too_small_for_its_levels(self):
        result = subprocess.run([sys.executable, BINARY_TREE, tempfile.gettempdir(), "--packages", "5"],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("at least 6", result.stderr)


@unittest.skipUnless(shutil.which("Rscript"), "needs R")
class BuiltTreeTest(unittest.TestCase):
    """The small default tree built with the real R, indexed, served and installed."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="corvel-binary-tree-test-")
        cls.cache = os.path.join(cls.root, "cache")
        cls.out = os.path.join(cls.root, "out")
        cls.generate(cls.out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    @classmethod
    def generate(cls, out):
        subprocess.run([sys.executable, BINARY_TREE, out, "--seed", "3", "--cache", cls.cache],
                       check=True, capture_output=True, text=True, timeout=600)
        with open(os.path.join(out, "tree.json")) as file:
            return json.load(file)

    def contrib(self, out=None):
        return os.path.join(out or self.out, "src", "contrib")

    def test_the_repository_holds_binary_builds_under_source_names_with_an_index(self):
        with open(os.path.join(self.out, "tree.json")) as file:
            tree = json.load(file)["tree"]
        self.assertEqual(len(tree), 12)
        self.assertTrue(os.path.isfile(os.path.join(self.contrib(), "PACKAGES.gz")))
        r = subprocess.run(
            ["Rscript", "--vanilla", "-e",
             "p <- read.dcf(file.path(commandArgs(TRUE), 'PACKAGES')); write.csv(p[, c('Package', 'Version', "
             "'MD5sum')], stdout(), row.names = FALSE); cat(R.version$major, '.', R.version$minor, '\\n', sep = '')",
             self.contrib()], check=True, capture_output=True, text=True)
        *rows, r_version = r.stdout.strip().splitlines()
        index = {row.split(",")[0].strip('"'): [field.strip('"') for field in row.split(",")[1:]] for row in rows[1:]}
        self.assertEqual(sorted(index), sorted(tree))
        for name, (version, md5) in index.items():
            self.assertEqual(version, tree[name]["version"])
            path = os.path.join(self.contrib(), "%s_%s.tar.gz" % (name, version))
            with open(path, "rb") as file:
                self.assertEqual(hashlib.md5(file.read()).hexdigest(), md5, name)
            # A binary build: its DESCRIPTION names the R that built it.
            description = subprocess.run(["tar", "-xzOf", path, "%s/DESCRIPTION" % name], check=True,
                                         capture_output=True, text=True).stdout
            self.assertIn("\nBuilt: R %s;" % r_version, description)

    def test_installs_from_the_server_and_the_top_package_reaches_every_package(self):
        server = SlowServer(self.out, "--latency-ms", "20")
        self.addCleanup(server.stop)
        library = tempfile.mkdtemp(dir=self.root)
        code = ("a <- commandArgs(TRUE); install.packages('btop', repos = a[1], lib = a[2], quiet = TRUE); "
                ".libPaths(a[2]); cat(sort(btop::btop_value()), sep = '\\n')")
        env = dict(os.environ, R_LIBS_USER=os.path.join(self.root, "none"), LANG="C.UTF-8")
        result = subprocess.run(["Rscript", "--vanilla", "-e", code, server.url + "__linux__/jammy/latest", library],
                                capture_output=True, text=True, env=env, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.out, "tree.json")) as file:
            tree = json.load(file)["tree"]
        self.assertEqual(result.stdout.split(), sorted(tree))
        fetched = [entry["path"] for entry in server.entries(len(tree) + 1) if entry["path"].endswith(".tar.gz")]
        self.assertEqual(len(fetched), len(tree))

    def test_a_second_call_reuses_the_cached_builds(self):
        # Each build stamps its time into the archive, so equal digests mean nothing was rebuilt.
        again = os.path.join(self.root, "again")
        self.generate(again)
        for name in os.listdir(self.contrib()):
            with open(os.path.join(self.contrib(), name), "rb") as first, \
                    open(os.path.join(self.contrib(again), name), "rb") as second:
                self.assertEqual(first.read(), second.read(), name)


if __name__ == "__main__":
    unittest.main()
