"""The R side of installing Linux binaries: what User-Agent R's download methods send, with and
without corvel's statement, and what a local server that plays the binary service
(harness.LocalBinaryService) sends without it, with compilers on PATH that always fail. The
install of binaries through corvel --binary is test_repositories.Binaries."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

import harness


def setUpModule():
    if not harness.have_rscript():
        raise unittest.SkipTest("no Rscript on PATH")
    harness.require_build_facts()


class BinaryServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = harness.LocalBinaryService(harness.BINARY_PACKAGES)
        cls.addClassCleanup(cls.service.close)
        cls.statement = harness.binary_user_agent_statement()
        # R's own HTTPUserAgent, asked of an R without a profile.
        cls.r_agent = subprocess.run(["Rscript", "--vanilla", "-e", 'cat(getOption("HTTPUserAgent"))'],
                                     capture_output=True, text=True, check=True).stdout
        assert cls.r_agent.startswith("R ("), cls.r_agent
        cls.version = re.match(r"R \((\S+) ", cls.r_agent).group(1)

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvel-binary-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        os.chmod(self.root, 0o755)
        self.traps = harness.failing_compilers(self.root)
        self.library = os.path.join(self.root, "lib")
        os.makedirs(self.library)
        self.service.requests.clear()

    def rscript(self, *statements, profile=None):
        """Run Rscript -e with `statements` joined as corvel joins them, the failing compilers
        first on PATH and `profile` (R code) as the user's profile."""
        env = harness.r_env(self.root, PATH=self.traps + os.pathsep + os.environ["PATH"])
        if profile is not None:
            path = os.path.join(self.root, "profile.R")
            with open(path, "w") as f:
                f.write(profile + "\n")
            env["R_PROFILE_USER"] = path
        return subprocess.run(["Rscript", "-e", "; ".join(statements)], env=env, capture_output=True, text=True,
                              timeout=600)

    def install(self, *before, profile=None):
        return self.rscript(*before, 'install.packages("binarytop", repos = "%s", lib = "%s")'
                            % (self.service.url, self.library), profile=profile)

    def installed(self):
        return sorted(name for name in os.listdir(self.library) if not name.startswith("00"))

    def test_user_agent_that_each_download_method_sends(self):
        index = "/src/contrib/PACKAGES"
        download = 'download.file("%s%s", tempfile(), quiet = TRUE)' % (self.service.url, index)
        expected_libcurl = "R/%s %s" % (self.version, self.r_agent)
        cases = [
            # R's libcurl method puts its own name in place of an HTTPUserAgent that starts
            # with "R (": the service would never see R.
            ("libcurl, R's default", [], None, lambda agent: agent.startswith("libcurl/")),
            ("libcurl", [self.statement], None, lambda agent: agent == expected_libcurl),
            ("libcurl, after a profile's agent", [self.statement], 'options(HTTPUserAgent = "my-agent/1.0")',
             lambda agent: agent == expected_libcurl),
            ("curl", ['options(download.file.method = "curl")', self.statement], None,
             lambda agent: agent == self.r_agent),
            ("curl, keeping a profile's extra", [self.statement],
             'options(download.file.method = "curl", download.file.extra = "--retry 1")',
             lambda agent: agent == self.r_agent),
            ("wget", ['options(download.file.method = "wget")', self.statement], None,
             lambda agent: agent == self.r_agent),
        ]
        for name, before, profile, check in cases:
            if name.startswith(("curl", "wget")) and not shutil.which(name.split(",")[0]):
                continue
            with self.subTest(name):
                self.service.requests.clear()
                result = self.rscript(*before, download, profile=profile)
                self.assertEqual(result.returncode, 0, result.stderr)
                [agent] = self.service.agents(index)
                self.assertTrue(check(agent), agent)

    def test_without_the_statement_the_service_sends_sources_and_the_compiler_is_needed(self):
        result = self.install()
        output = result.stdout + result.stderr
        self.assertIn("installing *source* package", output)
        self.assertIn("must not run", output)
        self.assertNotIn("binarydep", self.installed())


if __name__ == "__main__":
    unittest.main()
