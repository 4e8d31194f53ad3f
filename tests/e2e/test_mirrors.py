"""The country path of corvel, run as a user would: a stand-in Rscript that plays prepared
answers, a pseudo-terminal for the prompt, and the real R for its own mirror list."""

import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import CORVEL, StandIn, mirror_list_script, r_string, require_build_facts

REAL_RSCRIPT = shutil.which("Rscript")

PROMPT = b"Select repository number [1]: "
TIMEOUT = 60


NO_MATCH_HINT = (b"hint: try a country or city name as R's mirror list writes it (Germany, Tokyo), or give a "
                 b"repository with --url\n")


def rows(*mirrors):
    """R's output for `mirrors`, given as (name, country, city, url)."""
    return "".join("\t".join(m) + "\n" for m in mirrors).encode()


def listing(country, mirrors):
    """The header and numbered lines that corvel prints for `mirrors`, in that order."""
    text = "Matched CRAN mirrors for '%s':\n" % country
    for i, (name, m_country, city, url) in enumerate(mirrors, start=1):
        text += "%d. %s - %s (%s) -> %s\n" % (i, m_country, city, name, url)
    return text.encode()


def secure(mirrors):
    """The `mirrors` that corvel may offer: those served over https."""
    return [m for m in mirrors if m[3].startswith("https://")]


def freedonia(count):
    return [("Mirror %d" % i, "Freedonia", "Town %d" % i, "https://m%d.example/" % i)
            for i in range(1, count + 1)]


@unittest.skipUnless(CORVEL, "CORVEL names the binary under test")
class StandInCase(unittest.TestCase):
    def setUp(self):
        require_build_facts()
        self.dir = tempfile.mkdtemp(prefix="corvel-mirrors-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.standin = StandIn(self.dir)
        self.env = self.standin.env(alone=False)

    def prepare(self, call, **files):
        self.standin.prepare(call, **files)

    def calls(self):
        return self.standin.expressions()

    def corvel(self, *args, stdin=subprocess.DEVNULL, input=None, **kwargs):
        if input is not None:
            stdin = None
        if "stdout" not in kwargs:
            kwargs.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return subprocess.run([CORVEL, *args], stdin=stdin, input=input, env=self.env,
                              timeout=TIMEOUT, **kwargs)

    def assert_installed_from(self, url):
        calls = self.calls()
        self.assertEqual(len(calls), 2, calls)
        self.assertEqual(calls[0], ["-e", mirror_list_script()])
        self.assertEqual(calls[1][0], "-e")
        self.assertIn(r_string(url), calls[1][1])


class QueryFailures(StandInCase):
    def test_failures_are_reported_byte_for_byte_and_nothing_is_installed(self):
        cases = [
            # (what R does, country, the report line)
            (dict(err=b"Error in getCRANmirrors() : boom\nExecution halted\n", status=1), "freedonia",
             b'Error: "failed to retrieve CRAN mirrors: Error in getCRANmirrors() : boom\\nExecution halted"\n'),
            (dict(status=3), "freedonia",
             b'Error: "failed to retrieve CRAN mirrors: "\n'),
            (dict(out=rows(*freedonia(2)), err=b' \t "bad" \xff\xfe path\\x \r\n', status=1), "freedonia",
             b'Error: "failed to retrieve CRAN mirrors: \\"bad\\" \xef\xbf\xbd\xef\xbf\xbd path\\\\x"\n'),
            (dict(err=b"dying\n", signal=int(signal.SIGKILL)), "freedonia",
             b'Error: "failed to retrieve CRAN mirrors: dying"\n'),
            (dict(err=b"Warning: all is well\n"), "freedonia",
             b'Error: "no CRAN mirrors were returned by R"\n'),
            (dict(out=b"[1] 42\nname\tcountry\tcity\t \t\nno\ttabs enough\n\n"), "freedonia",
             b'Error: "no CRAN mirrors were returned by R"\n'),
            (dict(out=rows(*freedonia(3))), " Atlantis ",
             b"Error: \"no CRAN mirrors matched country query ' Atlantis '\"\n" + NO_MATCH_HINT),
            (dict(out=rows(*freedonia(3))), "",
             b"Error: \"no CRAN mirrors matched country query ''\"\n" + NO_MATCH_HINT),
            (dict(out=rows(*freedonia(3))), " \t ",
             b"Error: \"no CRAN mirrors matched country query ' \\t '\"\n" + NO_MATCH_HINT),
        ]
        for prepared, country, report in cases:
            with self.subTest(prepared=prepared, country=country):
                self.setUp()
                self.prepare(1, **prepared)
                result = self.corvel("--country", country, "pkg")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", report))
                self.assertEqual(self.calls(), [["-e", mirror_list_script()]])

    def test_missing_rscript_is_a_not_found_error(self):
        empty = os.path.join(self.dir, "empty")
        os.mkdir(empty)
        self.env["PATH"] = empty
        result = self.corvel("--country", "freedonia", "pkg")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, b"", b'Error: Error { kind: NotFound, message: "program not found" }\n'
                                  b"hint: Rscript was not found on PATH; install R, or put the folder holding Rscript "
                                  b"on PATH\n"))


class NonInteractiveChoice(StandInCase):
    def test_auto_selects_the_first_match_without_a_terminal(self):
        mirrors = [("Other", "Elsewhere", "Far", "https://other.example/")] + freedonia(3)
        expected = (listing("  FREEDONIA ", freedonia(3))
                    + b"Non-interactive mode: auto-selecting #1 -> https://m1.example/\n")
        answers = os.path.join(self.dir, "answers")
        with open(answers, "wb") as f:
            f.write(b"2\n")

        def closed_stdin():
            os.close(0)

        ways = {
            "file": dict(stdin=open(answers, "rb")),
            "pipe": dict(input=b"2\n"),
            "no stdin": dict(stdin=None, preexec_fn=closed_stdin),
        }
        for way, kwargs in ways.items():
            with self.subTest(stdin=way):
                self.setUp()
                self.prepare(1, out=rows(*mirrors))
                result = self.corvel("--country", "  FREEDONIA ", "pkg", **kwargs)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, expected, b""))
                self.assert_installed_from("https://m1.example/")
        ways["file"]["stdin"].close()

    def test_one_match_is_taken_without_a_word(self):
        self.prepare(1, out=rows(("Austria [https]", "Austria", "Wien", "https://cran.wu.ac.at/"),
                                 ("Other", "Elsewhere", "Far", "https://other.example/")))
        result = self.corvel("--country", "WIEN", "pkg", input=b"")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, b"Matched CRAN mirrors for 'WIEN':\n"
                             b"1. Austria - Wien (Austria [https]) -> https://cran.wu.ac.at/\n", b""))
        self.assert_installed_from("https://cran.wu.ac.at/")

    def test_ranking_and_fields_as_r_printed_them(self):
        # CRLF rows, blanks and a tab inside the URL piece, an invalid byte, R's noise lines.
        out = (b"Loading mirrors\r\n"
               b" Australia (Perth) \tAustralia\tPerth\thttps://au.example/\r\n"
               b"Austria\tAustria\tWien\t https://at.example/\tx \r\n"
               b"M\xfcnster\tGermany\tM\xfcnster\thttps://de.example/\r\n"
               b"Austria\tAustria\tWien\t https://at.example/\tx \r\n")
        self.prepare(1, out=out, err=b"Warning: using local file\n")
        result = self.corvel("--country", "Austria", "pkg")
        self.assertEqual(result.stdout,
                         b"Matched CRAN mirrors for 'Austria':\n"
                         b"1. Austria - Wien (Austria) -> https://at.example/\tx\n"
                         b"2. Austria - Wien (Austria) -> https://at.example/\tx\n"
                         b"3. Australia - Perth (Australia (Perth)) -> https://au.example/\n"
                         b"Non-interactive mode: auto-selecting #1 -> https://at.example/\tx\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.setUp()
        self.prepare(1, out=out)
        result = self.corvel("--country", "GERMANY", "pkg")
        self.assertIn(b"1. Germany - M\xef\xbf\xbdnster (M\xef\xbf\xbdnster) -> https://de.example/\n",
                      result.stdout)

    def test_megabytes_on_both_streams_do_not_stall(self):
        self.prepare(1, noise=100, out=rows(*freedonia(2)))  # about 7 MB on each stream
        started = time.monotonic()
        result = self.corvel("--country", "freedonia", "pkg")
        self.assertEqual(result.returncode, 0, result.stderr[-300:])
        self.assertTrue(result.stdout.endswith(
            b"2. Freedonia - Town 2 (Mirror 2) -> https://m2.example/\n"
            b"Non-interactive mode: auto-selecting #1 -> https://m1.example/\n"))
        self.assertLess(time.monotonic() - started, TIMEOUT)

    def test_failed_run_with_megabytes_reports_all_of_stderr(self):
        self.prepare(1, noise=30, err=b"the end\n", status=1)
        result = self.corvel("--country", "freedonia", "pkg")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(b'Error: "failed to retrieve CRAN mirrors: noise'))
        self.assertTrue(result.stderr.endswith(b'\\nthe end"\n'))
        self.assertEqual(result.stderr.count(b"\n"), 1)

    def test_listing_into_a_closed_pipe_is_an_internal_failure(self):
        self.prepare(1, out=rows(*freedonia(2)))
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = self.corvel("--country", "freedonia", "pkg", stdout=write_end, stderr=subprocess.PIPE)
        finally:
            os.close(write_end)
        self.assertEqual(result.returncode, 101)
        self.assertTrue(result.stderr.strip())
        self.assertFalse(result.stderr.startswith(b"Error: "))
        self.assertEqual(len(self.calls()), 1)

    def test_custom_url_still_chooses_a_mirror_and_comes_first(self):
        self.prepare(1, out=rows(*freedonia(2)))
        result = self.corvel("--country", "freedonia", "--url", "https://custom.example/repo", "pkg")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.endswith(
            b"Non-interactive mode: auto-selecting #1 -> https://m1.example/\n"))
        self.assert_installed_from("https://m1.example/")
        expression = self.calls()[1][1]
        self.assertIn('"https://custom.example/repo"', expression)
        self.assertLess(expression.index("https://custom.example/repo"),
                        expression.index("https://m1.example/"))


class PromptOnATerminal(StandInCase):
    def converse(self, mirrors, answers, country="freedonia"):
        """Run corvel with standard input on a pseudo-terminal and standard output to a pipe, as
        `corvel ... > file` at a terminal; type each answer only once the prompt before it has
        arrived. With standard output not the user's, the dialogue comes on standard error,
        where the user sees it. Returns (status, stdout, stderr)."""
        self.prepare(1, out=rows(*mirrors))
        master, slave = os.openpty()
        proc = subprocess.Popen([CORVEL, "--country", country, "pkg"], stdin=slave,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        os.close(slave)
        try:
            out = b""
            deadline = time.monotonic() + TIMEOUT
            for count, answer in enumerate(answers, start=1):
                while out.count(PROMPT) < count or not out.endswith(PROMPT):
                    left = deadline - time.monotonic()
                    self.assertGreater(left, 0, "no prompt #%d; got %r" % (count, out))
                    ready, _, _ = select.select([proc.stderr, master], [], [], left)
                    if master in ready:
                        os.read(master, 4096)  # the terminal's echo
                    if proc.stderr in ready:
                        data = os.read(proc.stderr.fileno(), 65536)
                        self.assertTrue(data, "stderr ended before prompt #%d; got %r" % (count, out))
                        out += data
                os.write(master, answer)
            rest, err = proc.communicate(timeout=TIMEOUT)
            return proc.returncode, rest, out + err
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)

    def test_answers(self):
        invalid = b"Invalid selection. Choose a number between 1 and 10.\n"
        cases = [
            # (answers typed, invalid-selection lines before the choice, URL chosen)
            ([b"\n"], 0, "https://m1.example/"),
            ([b"\x04"], 0, "https://m1.example/"),  # Ctrl-D: end of input
            ([b"  \t \n"], 0, "https://m1.example/"),
            ([b"+2\n"], 0, "https://m2.example/"),
            ([b"02\n"], 0, "https://m2.example/"),
            ([b" 2 \n"], 0, "https://m2.example/"),
            ([b"10\n"], 0, "https://m10.example/"),
            ([b"0\n", b"-1\n", b"2x\n", b"2.0\n", b"+\n", b"1" * 21 + b"\n", b"11\n", b"3\n"],
             7, "https://m3.example/"),
            ([b"abc\n", b"\x04"], 1, "https://m1.example/"),
        ]
        for answers, bad, url in cases:
            with self.subTest(answers=answers):
                self.setUp()
                status, out, err = self.converse(freedonia(15), answers)
                self.assertEqual((status, out), (0, b""))
                self.assertEqual(err, listing("freedonia", freedonia(10)) + (PROMPT + invalid) * bad + PROMPT)
                self.assert_installed_from(url)

    def test_invalid_selection_names_the_listed_count(self):
        status, _, err = self.converse(freedonia(3), [b"4\n", b"3\n"])
        self.assertEqual(status, 0)
        self.assertTrue(err.endswith(
            PROMPT + b"Invalid selection. Choose a number between 1 and 3.\n" + PROMPT))
        self.assert_installed_from("https://m3.example/")

    def test_one_match_asks_nothing_even_on_a_terminal(self):
        status, out, err = self.converse(freedonia(1) + [("X", "Y", "Z", "https://x/")], [])
        self.assertEqual((status, out, err), (0, b"", listing("freedonia", freedonia(1))))
        self.assert_installed_from("https://m1.example/")

    def test_answer_that_is_not_utf8_is_a_system_error(self):
        status, out, err = self.converse(freedonia(2), [b"\xff2\n"])
        self.assertEqual((status, out), (1, b""))
        dialogue, _, report = err.rpartition(PROMPT)
        self.assertTrue(report.startswith(b"Error: ") and not report.startswith(b'Error: "'), report)
        self.assertEqual(report.count(b"\n"), 1, report)
        self.assertEqual(len(self.calls()), 1)


@unittest.skipUnless(CORVEL and REAL_RSCRIPT, "needs the binary and an installed R")
class RealMirrorList(StandInCase):
    """R's own mirror list (it falls back to the copy it ships when offline); the install is
    left to the stand-in."""

    def setUp(self):
        super().setUp()
        # R prints non-ASCII letters as <U+00FC> escapes in a C locale.
        self.env["LANG"] = "C.UTF-8"
        self.env.pop("LC_ALL", None)
        self.prepare(1, exec=REAL_RSCRIPT)

    table = None

    def r_mirrors(self):
        """R's mirror table as (name, country, city, url), read without corvel."""
        if RealMirrorList.table is not None:
            return RealMirrorList.table
        script = ('m <- getCRANmirrors(all = FALSE, local.only = FALSE); '
                  'cat(paste(m$Name, m$Country, m$City, m$URL, sep = "\\x1f"), sep = "\\n")')
        result = subprocess.run([REAL_RSCRIPT, "-e", script], capture_output=True, env=self.env,
                                timeout=TIMEOUT, check=True)
        RealMirrorList.table = [tuple(field.strip() for field in line.split("\x1f"))
                                for line in result.stdout.decode().splitlines()
                                if line.count("\x1f") == 3]
        return RealMirrorList.table

    def test_a_country_with_several_mirrors_lists_them_first(self):
        table = self.r_mirrors()
        countries = [c for c in ("Germany", "Brazil", "Australia", "USA")
                     if sum(1 for m in secure(table) if m[1] == c) >= 2]
        if not countries:
            self.skipTest("R's list has no country with several mirrors")
        for country in countries:
            with self.subTest(country=country):
                self.setUp()
                ours = [m for m in secure(table) if m[1] == country]
                result = self.corvel("--country", country.upper(), "pkg")
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.splitlines(keepends=True)
                head = listing(country.upper(), ours[:10]).splitlines(keepends=True)
                self.assertEqual(lines[:len(head)], head)
                for line in lines[len(head):-1]:
                    self.assertNotIn((" %s - " % country).encode(), line)
                self.assertEqual(lines[-1], ("Non-interactive mode: auto-selecting #1 -> %s\n"
                                             % ours[0][3]).encode())
                self.assert_installed_from(ours[0][3])

    def test_a_city_in_capitals_with_non_ascii_letters_finds_its_mirror(self):
        table = self.r_mirrors()
        tried = 0
        for city, typed in (("Zürich", "ZÜRICH"), ("São Paulo", "SÃO PAULO"),
                            ("San José", "  SAN JOSÉ "), ("Münster", "MÜNSTER")):
            ours = [m for m in table if m[2] == city]
            if not ours:
                continue
            tried += 1
            with self.subTest(city=city):
                self.setUp()
                result = self.corvel("--country", typed, "pkg")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(listing(typed, ours[:1])), result.stdout)
                self.assert_installed_from(ours[0][3])
        if not tried:
            self.skipTest("R's list has none of the cities tried")

    def test_common_country_names_find_the_names_r_uses(self):
        table = secure(self.r_mirrors())
        tried = 0
        for typed, r_name in (("united kingdom", "UK"), (" Great Britain ", "UK"), ("United States", "USA"),
                              ("Czechia", "Czech Republic"), ("T\u00fcrkiye", "Turkey"),
                              ("HOLLAND", "Netherlands"), ("Russian Federation", "Russia")):
            ours = [m for m in table if m[1] == r_name]
            if not ours:
                continue
            tried += 1
            with self.subTest(typed=typed):
                self.setUp()
                result = self.corvel("--country", typed, "pkg")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(listing(typed, ours[:10])), result.stdout)
                self.assert_installed_from(ours[0][3])
        if not tried:
            self.skipTest("R's list has none of the countries tried")

    def test_c_locale_escapes_are_read_as_the_letters_they_stand_for(self):
        table = self.r_mirrors()
        self.env.update(LANG="C", LC_ALL="C")
        tried = 0
        for city, typed in (("G\u00f6ttingen", "g\u00f6ttingen"), ("Z\u00fcrich", "Z\u00dcRICH")):
            ours = [m for m in secure(table) if m[2] == city]
            if not ours:
                continue
            tried += 1
            with self.subTest(city=city):
                self.setUp()
                self.env.update(LANG="C", LC_ALL="C")
                result = self.corvel("--country", typed, "pkg")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(listing(typed, ours[:1])), result.stdout)
                self.assertNotIn(b"<U+", result.stdout)
                self.assert_installed_from(ours[0][3])
        if not tried:
            self.skipTest("R's list has none of the cities tried")

    def test_http_mirrors_are_never_offered(self):
        table = self.r_mirrors()
        usa = [m for m in table if m[1] == "USA"]
        if not any(m[3].startswith("http://") for m in usa):
            self.skipTest("R's list has no http mirror in the USA")
        result = self.corvel("--country", "usa", "pkg")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(b"http://", result.stdout)
        self.assertTrue(result.stdout.startswith(listing("usa", secure(usa)[:10])), result.stdout)

        # R 4.2.2's list: Argentina, El Salvador and Thailand. Thailand is near enough to
        # Taiwan to match it by similarity, and yet names its own country.
        http_only = sorted({m[1] for m in table} - {m[1] for m in secure(table)})
        for country in http_only:
            with self.subTest(country=country):
                self.setUp()
                result = self.corvel("--country", country, "pkg")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, b"", only_plain_http(country, [m[3] for m in table if m[1] == country])))
                self.assertEqual(self.calls(), [["-e", mirror_list_script()]])


def only_plain_http(country, urls):
    """The report line for a place named exactly whose mirrors are `urls`, all plain http."""
    return ("Error: \"'%s' has only plain-http CRAN mirrors (%s); to use one deliberately, pass its "
            "URL with --url instead of --country\"\n" % (country, ", ".join(urls))).encode()


@unittest.skipUnless(CORVEL and REAL_RSCRIPT, "needs the binary and an installed R")
class ShippedMirrorList(StandInCase):
    """The list that R 4.2.2 ships, word for word: R is kept from the network by a proxy that
    refuses, so it always falls back to its own copy."""

    R_VERSION = "4.2.2"

    @classmethod
    def setUpClass(cls):
        # One R start for the class: its version does not change between the tests.
        version = subprocess.run([REAL_RSCRIPT, "-e", "cat(as.character(getRversion()))"], capture_output=True,
                                 timeout=TIMEOUT).stdout.decode() if REAL_RSCRIPT else None
        if version != cls.R_VERSION:
            raise unittest.SkipTest("the listings are those of R %s's list, not R %s's" % (cls.R_VERSION, version))

    def setUp(self):
        super().setUp()
        self.env["LANG"] = "C.UTF-8"
        for name in ("LC_ALL", "no_proxy", "NO_PROXY"):
            self.env.pop(name, None)
        self.env.update(https_proxy="http://127.0.0.1:9", HTTPS_PROXY="http://127.0.0.1:9")
        self.prepare(1, exec=REAL_RSCRIPT)

    def choose(self, typed, rows):
        """Check that `typed` lists `rows` ("country - city (name) -> url"), in order, and
        installs from the first."""
        result = self.corvel("--country", typed, "pkg")
        expected = "Matched CRAN mirrors for '%s':\n" % typed
        expected += "".join("%d. %s\n" % (i, row) for i, row in enumerate(rows, start=1))
        url = rows[0].rsplit(" -> ", 1)[1]
        if len(rows) > 1:
            expected += "Non-interactive mode: auto-selecting #1 -> %s\n" % url
        self.assertEqual((result.returncode, result.stdout.decode(), result.stderr), (0, expected, b""))
        self.assert_installed_from(url)

    KOREA = [
        "Korea - Busan (Korea (Busan) [https]) -> https://ftp.harukasan.org/CRAN/",
        "Korea - Gyeongsan-si (Korea (Gyeongsan-si) [https]) -> https://cran.yu.ac.kr/",
        "Korea - Seoul (Korea (Seoul 1) [https]) -> https://cran.seoul.go.kr/",
        "Korea - Ulsan (Korea (Ulsan) [https]) -> https://cran.biodisk.org/",
    ]
    USA = [
        "USA - Ames (USA (IA) [https]) -> https://mirror.las.iastate.edu/CRAN/",
        "USA - Lawrence (USA (KS) [https]) -> https://rweb.crmda.ku.edu/cran/",
        "USA - Ann Arbor (USA (MI) [https]) -> https://repo.miserver.it.umich.edu/cran/",
        "USA - Durham (USA (NC) [https]) -> https://archive.linux.duke.edu/cran/",
        "USA - Cleveland (USA (OH) [https]) -> https://cran.case.edu/",
        "USA - Corvallis (USA (OR) [https]) -> https://ftp.osuosl.org/pub/cran/",
        "USA - Pittsburgh (USA (PA 2) [https]) -> https://cran.mirrors.hoobly.com/",
        "USA - Oak Ridge (USA (TN) [https]) -> https://mirrors.nics.utk.edu/cran/",
        "USA - Dallas (USA (TX 1) [https]) -> https://cran.microsoft.com/",
    ]
    BUSAN = KOREA[0]

    def test_a_country_named_exactly_comes_before_any_neighbour(self):
        cases = [
            # Close to South Africa by similarity, yet a common name of Korea.
            ("south korea", self.KOREA + ["South Africa - Johannesburg (South Africa (Johannesburg) [https]) "
                                     "-> https://cran.mirror.ac.za/"]),
            ("US", self.USA + [self.BUSAN]),  # "us" is also a piece of Busan
            ("united states", self.USA),
            ("  United States of America ", self.USA),
        ]
        for typed, rows in cases:
            with self.subTest(typed=typed):
                self.setUp()
                self.choose(typed, rows)

    def test_a_place_with_only_plain_http_mirrors_is_an_error_not_a_neighbour(self):
        for typed, urls in (("thailand", ["http://mirrors.psu.ac.th/pub/cran/"]),
                            ("  THAILAND", ["http://mirrors.psu.ac.th/pub/cran/"]),
                            ("El Salvador", ["http://cran.salud.gob.sv/"]),
                            ("st. louis", ["http://cran.wustl.edu/"])):
            with self.subTest(typed=typed):
                self.setUp()
                result = self.corvel("--country", typed, "pkg")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, b"", only_plain_http(typed, urls)))
                self.assertEqual(self.calls(), [["-e", mirror_list_script()]])

    def test_queries_that_found_their_mirror_list_what_they_listed_before(self):
        cases = [
            # Near misses only.
            ("brasil", ["Brazil - Curitiba (Brazil (PR) [https]) -> https://cran-r.c3sl.ufpr.br/",
                        "Brazil - Rio de Janeiro (Brazil (RJ) [https]) -> https://cran.fiocruz.br/",
                        "Brazil - Sao Paulo (Brazil (SP 1) [https]) -> https://vps.fmvz.usp.br/CRAN/",
                        "Brazil - Piracicaba (Brazil (SP 2) [https]) -> https://brieger.esalq.usp.br/CRAN/"]),
            # A city named exactly.
            ("Z\u00dcRICH", ["Switzerland - Z\u00fcrich (Switzerland [https]) -> https://stat.ethz.ch/CRAN/"]),
            ("g\u00f6ttingen", ["Germany - G\u00f6ttingen (Germany (G\u00f6ttingen) [https]) "
                                "-> https://ftp.gwdg.de/pub/misc/cran/"]),
            ("sao paulo", ["Brazil - Sao Paulo (Brazil (SP 1) [https]) -> https://vps.fmvz.usp.br/CRAN/"]),
            # A city named exactly, where another of its mirrors is plain http.
            ("seoul", ["Korea - Seoul (Korea (Seoul 1) [https]) -> https://cran.seoul.go.kr/"]),
            # A country named exactly, then its neighbours by similarity.
            ("austria", ["Austria - Wien (Austria [https]) -> https://cran.wu.ac.at/",
                         "Australia - Canberra (Australia (Canberra) [https]) -> https://cran.csiro.au/",
                         "Australia - Melbourne (Australia (Melbourne 1) [https]) "
                         "-> https://mirror.aarnet.edu.au/pub/CRAN/",
                         "Australia - Melbourne (Australia (Melbourne 2) [https]) "
                         "-> https://cran.ms.unimelb.edu.au/",
                         "Australia - Perth (Australia (Perth) [https]) -> https://cran.curtin.edu.au/"]),
            # A country named exactly, then a substring hit.
            ("usa", self.USA + [self.BUSAN]),
            ("0-cloud", ["0-Cloud - 0-Cloud (0-Cloud [https]) -> https://cloud.r-project.org/",
                         "0-Cloud-East-Asia - 0-Cloud-East-Asia (East Asia [https]) -> https://cran.asia/"]),
            ("korea", self.KOREA),
        ]
        for typed, rows in cases:
            with self.subTest(typed=typed):
                self.setUp()
                self.choose(typed, rows)


if __name__ == "__main__":
    unittest.main()
