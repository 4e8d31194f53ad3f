"""Shared pieces of the black-box tests, native and under wine: what the build tells them,
the texts of the built code, the stand-in Rscript's protocol, and a local CRAN-like
repository served over HTTP and HTTPS on 127.0.0.1."""

import atexit
import base64
import functools
import http.server
import json
import os
import shutil
import ssl
import stat
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest
import urllib.parse

# Set by ctest from the build (tests/CMakeLists.txt).
CORVEL = os.environ.get("CORVEL", "")
VERSION = os.environ.get("CORVEL_VERSION", "")
DEFAULT_REPOSITORY = os.environ.get("CORVEL_DEFAULT_REPOSITORY", "")
TEXT_PROBE = os.environ.get("CORVEL_TEXT_PROBE", "")
# The default CRAN repository of a developer's own shell would change what every run under test
# installs from.
os.environ.pop("CORVEL_CRAN", None)
# What runs a program of the build on this host: nothing natively, wine for a cross build.
EMULATOR = [word for word in os.environ.get("CORVEL_EMULATOR", "").split("|") if word]
SOURCE_DIR = os.environ.get("CORVEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURES = os.path.join(SOURCE_DIR, "tests", "e2e", "fixtures")
EXAMPLE_PACKAGE = os.path.join(SOURCE_DIR, "examples", "corvelhello")
# The packages that the tests of binary installs serve, built or as binaries.
BINARY_PACKAGES = [os.path.join(FIXTURES, "binarydep"), os.path.join(FIXTURES, "binarytop")]


def output_text(result):
    """What a finished run printed, standard output then standard error, as text."""
    return (result.stdout + result.stderr).decode(errors="replace")



def host_command(program, args=()):
    """The command that runs `program` of this build with `args` on this host."""
    return EMULATOR + [program, *args]


def require_build_facts():
    missing = [name for name, value in (("CORVEL_VERSION", VERSION), ("CORVEL_DEFAULT_REPOSITORY", DEFAULT_REPOSITORY),
                                        ("CORVEL_TEXT_PROBE", TEXT_PROBE)) if not value]
    if missing:
        raise unittest.SkipTest("run through ctest; not set: " + ", ".join(missing))


def _probe(*mode, lines=()):
    """The hex answers of the text probe in `mode`, decoded, for hex `lines`."""
    require_build_facts()
    # Under wine a start can fail before the probe runs (an empty answer and a non-zero status);
    # the probe only reads and answers, so such a start is tried again.
    for _ in range(3 if EMULATOR else 1):
        answer = subprocess.run(host_command(TEXT_PROBE, list(mode)), input="".join(line + "\n" for line in lines).encode(),
                                capture_output=True, timeout=300)
        if answer.returncode == 0 or answer.stdout:
            break
    answer.check_returncode()
    return [bytes.fromhex(line).decode("utf-8", "surrogateescape") for line in answer.stdout.decode().split()]


@functools.cache
def mirror_list_script():
    """The script that corvel hands to R for the mirror rows, byte for byte."""
    [script] = _probe("mirror-list-script")
    return script


@functools.cache
def corvel_r():
    """corvel's own R, as a run hands it to R: the statement that defines `corvel`."""
    [code] = _probe("corvel-r")
    return code


@functools.cache
def binary_user_agent_statement():
    """The R statement that makes downloads name R's version for the binary service, after
    one that defines corvel's own R from a file (a run has it from a variable)."""
    [statement] = _probe("binary-user-agent")
    folder = tempfile.mkdtemp(prefix="corvel-r-")
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    path = os.path.join(folder, "corvel.R")
    with open(path, "w", encoding="utf-8") as f:
        f.write(corvel_r())
    return 'source("%s"); %s' % (path, statement)


def r_strings(texts):
    """The R string literals that the tool writes for `texts` (str or bytes), as str, in one
    run of the probe."""
    encoded = [t if isinstance(t, bytes) else t.encode("utf-8", "surrogateescape") for t in texts]
    quoted = _probe("r-string", lines=[t.hex() for t in encoded])
    assert len(quoted) == len(encoded), (texts, quoted)
    return quoted


def r_string(text):
    """The R string literal of `text`, as the tool writes it."""
    return r_strings([text])[0]


# The stand-in Rscript's protocol, shared by the POSIX stand-in below and the Windows one
# (tests/windows/rscript_stand_in.cpp). Every start appends a JSON record to calls.jsonl in the
# folder named by STAND_IN_DIR, its arguments as hex of their UTF-8 bytes under "argv". Start
# number N then plays the files callN.* in that folder: .exec (run that program instead, POSIX),
# .stdin (read standard input to its end and save it as callN.stdin_seen), .noise (that many
# rounds of filler on both streams), .out and .err (bytes to print), .signal (die by that
# signal, POSIX), .status (exit status). Without any of them it exits 0.
class StandInCalls:
    """The folder through which a test talks to a stand-in."""

    def __init__(self, folder):
        self.dir = folder
        os.makedirs(folder, exist_ok=True)

    def prepare(self, call, **files):
        """Files for start number `call`: exec, stdin, noise, out, err, signal, status."""
        for suffix, content in files.items():
            data = content if isinstance(content, bytes) else str(content).encode()
            with open(os.path.join(self.dir, "call%d.%s" % (call, suffix)), "wb") as f:
                f.write(data)

    def stdin_seen(self, call):
        with open(os.path.join(self.dir, "call%d.stdin_seen" % call), "rb") as f:
            return f.read()

    def forget(self):
        """Number the starts from 1 again; prepared files stay."""
        for name in os.listdir(self.dir):
            if name == "calls.jsonl" or name.endswith(".stdin_seen"):
                os.remove(os.path.join(self.dir, name))

    def calls(self):
        """One record per start, its argument lists decoded."""
        log = os.path.join(self.dir, "calls.jsonl")
        if not os.path.exists(log):
            return []
        calls = []
        with open(log, encoding="ascii") as f:
            for line in f:
                record = json.loads(line)
                for key in ("argv", "crt_argv"):
                    if key in record:
                        record[key] = [bytes.fromhex(w).decode("utf-8", "surrogateescape") for w in record[key]]
                calls.append(record)
        return calls

    def arguments(self):
        """The arguments of each start."""
        return [call["argv"] for call in self.calls()]

    def expressions(self):
        """The arguments of each start, with an expression that came in CORVEL_EXPRESSION in
        place of the -e text that runs it: what R was asked to run, whichever way it went."""
        return [["-e", call["expression_variable"]] if "expression_variable" in call else call["argv"]
                for call in self.calls()]


_POSIX_STAND_IN = textwrap.dedent(
    """\
    #!{python} -IS
    import json, os, signal, sys
    base = os.environ["STAND_IN_DIR"]
    log = os.path.join(base, "calls.jsonl")
    record = {{"argv": [os.fsencode(a).hex() for a in sys.argv[1:]]}}
    # An expression too long for -e comes in these variables instead, and corvel's own R in
    # others: a long text goes on in NAME_2, NAME_3 and so on.
    def joined(name):
        parts, part, i = [], name, 1
        while os.environ.get(part):
            parts.append(os.environ[part])
            i += 1
            part = "%s_%d" % (name, i)
        return "".join(parts)
    if "CORVEL_EXPRESSION" in os.environ:
        record["expression_variable"] = joined("CORVEL_EXPRESSION")
    if "CORVEL_R" in os.environ:
        record["code_variable"] = joined("CORVEL_R")
    try:
        os.fstat(0)
        record["stdin_open"] = True
    except OSError:
        record["stdin_open"] = False
    # Python changes its own signal dispositions at start, so the shell in front of us read
    # them for us.
    try:
        with open(os.environ["CORVEL_STANDIN_SIGNALS"]) as status:
            for line in status:
                key, _, value = line.partition(":")
                record[key] = int(value.strip(), 16)
    except (KeyError, OSError):
        pass
    with open(log, "a", encoding="ascii") as f:
        f.write(json.dumps(record) + "\\n")
    with open(log, encoding="ascii") as f:
        n = sum(1 for _ in f)
    def prepared(suffix):
        path = os.path.join(base, "call%d.%s" % (n, suffix))
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()
    program = prepared("exec")
    if program is not None:
        program = program.decode()
        os.execv(program, [program] + sys.argv[1:])
    if prepared("stdin") is not None:
        with open(os.path.join(base, "call%d.stdin_seen" % n), "wb") as f:
            f.write(sys.stdin.buffer.read())
    noise = prepared("noise")
    if noise is not None:
        # Alternate between the streams, so that a reader that drains one of them to its end
        # before it looks at the other leaves this writer blocked on a full pipe.
        chunk = b"noise without any tab, to be skipped\\n" * 2000
        for _ in range(int(noise)):
            sys.stderr.buffer.write(chunk)
            sys.stderr.buffer.flush()
            sys.stdout.buffer.write(chunk)
            sys.stdout.buffer.flush()
    for stream, suffix in ((sys.stdout, "out"), (sys.stderr, "err")):
        data = prepared(suffix)
        if data is not None:
            stream.buffer.write(data)
            stream.buffer.flush()
    sig = prepared("signal")
    if sig is not None:
        os.kill(os.getpid(), int(sig))
    status = prepared("status")
    sys.exit(int(status, 0) if status is not None else 0)
    """
)

# The shell in front of the POSIX stand-in: it notes the signal state that it was started with.
_POSIX_STAND_IN_LAUNCHER = textwrap.dedent(
    """\
    #!/bin/sh
    CORVEL_STANDIN_SIGNALS="$0.signals.$$"
    export CORVEL_STANDIN_SIGNALS
    # Builtins only: PATH may hold nothing but this directory.
    if [ -r /proc/$$/status ]; then
        while IFS= read -r line; do
            case "$line" in SigIgn:*|SigBlk:*) echo "$line" ;; esac
        done < /proc/$$/status > "$CORVEL_STANDIN_SIGNALS"
    fi
    exec {python} -IS "$0.py" "$@"
    """
)


class StandIn(StandInCalls):
    """A POSIX stand-in: a directory holding an executable named Rscript (`path`), to put on
    PATH, and the folder of its calls."""

    def __init__(self, root):
        super().__init__(os.path.join(root, "standin-calls"))
        self.bin = os.path.join(root, "standin-bin")
        os.makedirs(self.bin, exist_ok=True)
        self.path = os.path.join(self.bin, "Rscript")
        with open(self.path + ".py", "w") as script:
            script.write(_POSIX_STAND_IN.format(python=sys.executable))
        with open(self.path, "w") as script:
            script.write(_POSIX_STAND_IN_LAUNCHER.format(python=sys.executable))
        os.chmod(self.path, 0o755)

    def env(self, base=None, *, alone=True, **extra):
        """`base` (our own environment by default) with the stand-in on PATH: alone, or
        ahead of the rest."""
        env = dict(os.environ if base is None else base)
        env["PATH"] = self.bin if alone else self.bin + os.pathsep + env.get("PATH", "")
        env["STAND_IN_DIR"] = self.dir
        env.update({k: str(v) for k, v in extra.items()})
        return env


def require_binary(test):
    if not CORVEL or not os.path.exists(CORVEL):
        raise unittest.SkipTest("CORVEL does not name a built corvel")


def run_corvel(args, env=None, **kwargs):
    """Run the binary under test with `args` (texts or bytes); output is kept as bytes."""
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("capture_output", "stdout" not in kwargs and "stderr" not in kwargs)
    kwargs.setdefault("timeout", 600)
    return subprocess.run([CORVEL, *args], env=env, **kwargs)


def have_rscript():
    return shutil.which("Rscript") is not None


def r_env(root, **extra):
    """An environment for the real R: UTF-8, a private home and no personal library."""
    env = dict(os.environ)
    env.update(
        {
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "HOME": os.path.join(root, "home"),
            "R_LIBS_USER": os.path.join(root, "no-user-library"),
            "TMPDIR": root,
        }
    )
    os.makedirs(env["HOME"], exist_ok=True)
    env.update({k: str(v) for k, v in extra.items()})
    return env


def build_source_package(source_dir, dest_dir):
    subprocess.run(
        ["R", "CMD", "build", "--no-manual", "--no-build-vignettes", source_dir],
        cwd=dest_dir, check=True, capture_output=True, env=r_env(dest_dir),
    )


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def _serve(directory, ssl_context=None):
    handler = functools.partial(_QuietHandler, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if ssl_context:
        server.socket = ssl_context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def _self_signed_context(directory):
    """A TLS server context for 127.0.0.1 and the certificate file that clients must trust,
    or (None, None) without openssl."""
    if not shutil.which("openssl"):
        return None, None
    key = os.path.join(directory, "key.pem")
    cert = os.path.join(directory, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    os.chmod(cert, 0o644)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context, cert


def _archive(contrib, package_dirs):
    """Older versions of packages, as CRAN keeps them: each tarball in Archive/<name>/, and
    their list in Meta/archive.rds, which remotes reads to find one."""
    for package_dir in package_dirs:
        folder = os.path.join(contrib, "Archive", os.path.basename(package_dir))
        os.makedirs(folder, exist_ok=True)
        build_source_package(package_dir, folder)
    os.makedirs(os.path.join(contrib, "Meta"), exist_ok=True)
    subprocess.run(
        ["Rscript", "-e", 'names <- list.files("Archive"); '
                          'saveRDS(setNames(lapply(names, function(n) { f <- list.files(file.path("Archive", n)); '
                          'f <- f[endsWith(f, ".tar.gz")]; '
                          'data.frame(size = file.size(file.path("Archive", n, f)), row.names = file.path(n, f)) }), '
                          'names), "Meta/archive.rds")'],
        cwd=contrib, check=True, capture_output=True, env=r_env(contrib),
    )


def _index_and_open(contrib, root):
    """Write the PACKAGES index of `contrib` and make everything under `root` readable to all
    (the tests' R may run as another user)."""
    # CRAN-like: the index gives each package's SystemRequirements too.
    subprocess.run(
        ["Rscript", "-e", 'tools::write_PACKAGES(".", type = "source", fields = "SystemRequirements")'],
        cwd=contrib, check=True, capture_output=True, env=r_env(root),
    )
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            os.chmod(path, os.stat(path).st_mode | stat.S_IROTH | (stat.S_IXOTH if name in dirnames else 0))


def share_repository(module_globals, package_dirs):
    """Give the test module whose globals are `module_globals` a LocalCran of `package_dirs`
    for all its tests, as its global `repository`: its setUpModule skips the module without R
    or a built corvel, then starts the repository, and its tearDownModule closes it."""
    module_globals["repository"] = None

    def set_up():
        if not have_rscript():
            raise unittest.SkipTest("R is not installed")
        require_binary(None)
        module_globals["repository"] = LocalCran(package_dirs)

    def tear_down():
        if module_globals["repository"]:
            module_globals["repository"].close()

    module_globals["setUpModule"] = set_up
    module_globals["tearDownModule"] = tear_down


class LocalCran:
    """A CRAN-like repository of source packages, served on 127.0.0.1 while in use: over HTTP
    at `url`, and over HTTPS at `secure_url` (None without openssl) for clients that trust
    `ca_bundle`, as R does with CURL_CA_BUNDLE set to it (see `trusting`)."""

    def __init__(self, package_dirs, archived=()):
        self.root = tempfile.mkdtemp(prefix="corvel-cran-")
        os.chmod(self.root, 0o755)
        contrib = os.path.join(self.root, "src", "contrib")
        os.makedirs(contrib)
        for package_dir in package_dirs:
            build_source_package(package_dir, contrib)
        if archived:
            _archive(contrib, archived)
        _index_and_open(contrib, self.root)
        self.servers = [_serve(self.root)]
        self.url = "http://127.0.0.1:%d/" % self.servers[0].server_address[1]
        self.tls_dir = tempfile.mkdtemp(prefix="corvel-tls-")
        os.chmod(self.tls_dir, 0o755)
        context, self.ca_bundle = _self_signed_context(self.tls_dir)
        self.secure_url = None
        if context:
            self.servers.append(_serve(self.root, context))
            self.secure_url = "https://127.0.0.1:%d/" % self.servers[1].server_address[1]

    def trusting(self, env):
        """`env` for an R that trusts `secure_url`."""
        return dict(env, CURL_CA_BUNDLE=self.ca_bundle)

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.tls_dir, ignore_errors=True)




# --- The real R: the set-up of a test, packages written on the fly, git hosting, other users ---


def r_value(expression, env):
    """What R prints for `expression`, without quotes or index."""
    result = subprocess.run(["Rscript", "-e", expression], env=env, capture_output=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError("R failed: %s" % result.stderr.decode(errors="replace"))
    return result.stdout.decode()


class RealRCase(unittest.TestCase):
    """A test of corvel with the real R. Each test has its own folder `root`, which every user
    may write to (some runs are another user's), an empty library `library` in it, and `env`,
    an environment for R in that folder (r_env)."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="corvel-r-")
        os.chmod(self.root, 0o777)
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.library = os.path.join(self.root, "lib")
        os.mkdir(self.library)
        self.env = r_env(self.root)

    def installed(self, package, library=None):
        """Whether `package` is in `library` (the test's own by default)."""
        return os.path.exists(os.path.join(library or self.library, package, "DESCRIPTION"))

    def version(self, package):
        """The version of `package` in the test's library, as R reads it."""
        return r_value('cat(format(packageVersion("%s", lib.loc = "%s")))' % (package, self.library), self.env)

    def install_directly(self, folder):
        """`folder`'s package installed into the library by R CMD INSTALL, without corvel."""
        subprocess.run(["R", "CMD", "INSTALL", "-l", self.library, folder], env=self.env, check=True,
                       capture_output=True)

    def markers(self, package):
        """The installed-check's markers left in `package`'s folder."""
        return [name for name in os.listdir(os.path.join(self.library, package))
                if name.startswith(".corvel-previous-copy-")]

    def serve(self, *package_dirs):
        """A repository serving `package_dirs`, closed at the end of the test."""
        cran = LocalCran(list(package_dirs))
        self.addCleanup(cran.close)
        return cran


def write_package(root, name, version="1.0.0", imports=None, code="hello <- function() \"hello\"\n", files=None,
                  system_requirements=None):
    """A minimal source package in root/name, as a folder; `code` is its R code, `files` maps
    further paths in the folder to their text, `system_requirements` is its SystemRequirements
    field."""
    folder = os.path.join(root, name)
    os.makedirs(os.path.join(folder, "R"))
    for path, text in (files or {}).items():
        os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
        with open(os.path.join(folder, path), "w") as out:
            out.write(text)
    with open(os.path.join(folder, "DESCRIPTION"), "w") as out:
        out.write("Package: %s\nVersion: %s\nTitle: A Test Package\nDescription: A test package.\n"
                  "Authors@R: person(\"corvel\", \"tests\", email = \"tests@example.invalid\", "
                  "role = c(\"aut\", \"cre\"))\nLicense: MIT\n" % (name, version))
        if imports:
            out.write("Imports: %s\n" % imports)
        if system_requirements:
            out.write("SystemRequirements: %s\n" % system_requirements)
    with open(os.path.join(folder, "NAMESPACE"), "w") as out:
        out.write("export(hello)\n" if "hello" in code else "")
    with open(os.path.join(folder, "R", "code.R"), "w") as out:
        out.write(code)
    return folder


# R code that does not parse: a package holding it fails to install.
UNPARSABLE = "hello <- function( {\n  this is not R\n"


def make_git_package(root, owner, repo, package_dir):
    """A bare repository at root/owner/repo.git holding the package in package_dir."""
    work = os.path.join(root, "work-" + repo)
    shutil.copytree(package_dir, work)
    git = ["git", "-c", "user.name=corvel tests", "-c", "user.email=tests@example.invalid", "-C", work]
    subprocess.run([*git, "init", "-q"], check=True)
    subprocess.run([*git, "add", "."], check=True)
    subprocess.run([*git, "commit", "-qm", "package"], check=True)
    bare = os.path.join(root, owner, repo + ".git")
    os.makedirs(os.path.dirname(bare), exist_ok=True)
    subprocess.run(["git", "clone", "-q", "--bare", work, bare], check=True)


def cran_out_of_reach(root):
    """A user profile in `root` that points R's CRAN at an address nothing answers on, so that
    everything has to come from the repositories a test gives; its path, for R_PROFILE_USER."""
    profile = os.path.join(root, "Rprofile")
    with open(profile, "w") as out:
        out.write('options(repos = c(CRAN = "http://127.0.0.1:1/"))\n')
    return profile


def without_site_remotes(test, **extra):
    """`test`'s env with the site libraries, where R's own remotes lives, hidden in its root."""
    hidden = os.path.join(test.root, "empty-site")
    os.makedirs(hidden, exist_ok=True)
    env = dict(test.env, R_LIBS_SITE=hidden, **extra)
    probe = subprocess.run(["Rscript", "-e", 'quit(status = requireNamespace("remotes", quietly = TRUE))'], env=env)
    test.assertEqual(probe.returncode, 0, "remotes is still visible to R")
    return env


def unprivileged_runner(test):
    """The words that run a command as a user without root's rights over files: none unless
    this is root, else setpriv as nobody (skipping `test` without setpriv)."""
    if os.geteuid() != 0:
        return [os.environ["CORVEL"]]
    if not shutil.which("setpriv"):
        test.skipTest("setpriv is not installed")
    # The build tree may sit where the other user can't reach it; a copy in the test's
    # folder can be run.
    corvel = os.path.join(test.root, os.path.basename(os.environ["CORVEL"]))
    shutil.copy(os.environ["CORVEL"], corvel)
    os.chmod(corvel, 0o755)
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", corvel]


class GitCase(RealRCase):
    """A real-R test with git hosting of its own: `hosting` holds bare repositories at
    OWNER/REPO.git, corvel-tests/corvelhello.git among them, and every https://github.com/ URL
    points into it."""

    def setUp(self):
        super().setUp()
        if not shutil.which("git"):
            self.skipTest("git is not installed")
        self.hosting = os.path.join(self.root, "hosting")
        make_git_package(self.hosting, "corvel-tests", "corvelhello", EXAMPLE_PACKAGE)
        # Every https://github.com/ URL now points into the local hosting directory.
        subprocess.run(["git", "config", "--global", "url.file://%s/.insteadOf" % self.hosting,
                        "https://github.com/"], env=self.env, check=True)

    def without_site_remotes(self, **extra):
        """self.env with the site libraries, where R's own remotes lives, hidden."""
        return without_site_remotes(self, **extra)


class AuthenticatedGitServer:
    """Serves the bare repositories under `root` over HTTPS on 127.0.0.1 through git's own
    `git http-backend`, as a private git server does: a request without HTTP basic
    authentication as `user` with `password` gets 401. Clients trust `ca_bundle` (git through
    GIT_SSL_CAINFO). `requests` lists (path, whether it was authorised) of each request."""

    def __init__(self, root, user, password):
        self.tls_dir = tempfile.mkdtemp(prefix="corvel-git-tls-")
        context, self.ca_bundle = _self_signed_context(self.tls_dir)
        if not context:
            shutil.rmtree(self.tls_dir, ignore_errors=True)
            raise unittest.SkipTest("openssl is needed to serve git over HTTPS")
        expected = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def serve(self):
                path, _, query = self.path.partition("?")
                authorised = self.headers.get("Authorization") == expected
                requests.append((path, authorised))
                if not authorised:
                    self.send_response(401)
                    self.send_header("WWW-Authenticate", 'Basic realm="corvel tests"')
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                cgi = {"GIT_PROJECT_ROOT": root, "GIT_HTTP_EXPORT_ALL": "1", "PATH": os.environ["PATH"],
                       "PATH_INFO": urllib.parse.unquote(path), "QUERY_STRING": query,
                       "REQUEST_METHOD": self.command, "CONTENT_TYPE": self.headers.get("Content-Type") or "",
                       "CONTENT_LENGTH": str(len(body)), "REMOTE_USER": user, "REMOTE_ADDR": "127.0.0.1",
                       "HTTP_CONTENT_ENCODING": self.headers.get("Content-Encoding") or "",
                       "GIT_PROTOCOL": self.headers.get("Git-Protocol") or ""}
                answer = subprocess.run(["git", "http-backend"], input=body, env=cgi, capture_output=True).stdout
                # A CGI answer: its header lines, an empty line, the content.
                head, _, content = answer.partition(b"\r\n\r\n" if b"\r\n\r\n" in answer else b"\n\n")
                status, fields = 200, []
                for line in head.decode("latin-1").splitlines():
                    name, _, value = line.partition(":")
                    if name.lower() == "status":
                        status = int(value.split()[0])
                    else:
                        fields.append((name, value.strip()))
                self.send_response(status)
                for name, value in fields:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(content)))
                self.end_headers()
                self.wfile.write(content)

            do_GET = serve
            do_POST = serve

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.host = "127.0.0.1:%d" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.tls_dir, ignore_errors=True)


def argv_recorder(root, program):
    """A folder in `root` holding `program` (such as git) in front of the one on PATH: it appends
    its arguments to the file `log` (returned too), one line of hex words per start, then runs the
    real program with them."""
    real = shutil.which(program)
    folder = os.path.join(root, "recorded-bin")
    os.makedirs(folder, exist_ok=True)
    log = os.path.join(root, program + "-argv.log")
    path = os.path.join(folder, program)
    with open(path, "w") as script:
        script.write("#!%s -IS\nimport os, sys\n"
                     "with open(%r, 'a') as log:\n"
                     "    log.write(' '.join(os.fsencode(a).hex() for a in sys.argv) + '\\n')\n"
                     "os.execv(%r, [%r] + sys.argv[1:])\n" % (sys.executable, log, real, real))
    os.chmod(path, 0o755)
    return folder, log


def recorded_arguments(log):
    """The argument lists that argv_recorder's program was started with, each as bytes."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [[bytes.fromhex(word) for word in line.split()] for line in f]


class MirrorShim:
    """An Rscript in front of the real one that answers the mirror-list query with a single
    mirror, the local repository `cran` over HTTPS, and hands every other run to the real R,
    which trusts that repository."""

    def __init__(self, root, cran):
        if not cran.secure_url:
            raise unittest.SkipTest("openssl is needed to serve the local mirror over HTTPS")
        self.cran = cran
        mirror_url = cran.secure_url
        self.dir = os.path.join(root, "shim-bin")
        os.mkdir(self.dir)
        path = os.path.join(self.dir, "Rscript")
        with open(path, "w") as script:
            script.write("#!/bin/sh\n"
                         "case \"$2$CORVEL_EXPRESSION\" in *getCRANmirrors*)\n"
                         "  printf 'Local mirror\\tTestland\\tLoopback\\t%%s\\n' '%s'; exit 0 ;;\n"
                         "esac\n"
                         "exec '%s' \"$@\"\n" % (mirror_url, shutil.which("Rscript")))
        os.chmod(path, 0o755)

    def env(self, env):
        return self.cran.trusting(dict(env, PATH=self.dir + os.pathsep + env["PATH"]))


# Whatever R or a package's make file may start to compile.
COMPILERS = ("cc", "gcc", "c++", "g++", "gfortran", "clang", "clang++", "make", "ld")


def failing_compilers(root):
    """A folder in `root` of COMPILERS that each say they must not run and fail: put first on
    PATH, it shows that an install compiled nothing."""
    folder = os.path.join(root, "traps")
    os.makedirs(folder)
    for name in COMPILERS:
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho \"corvel test: $0 must not run\" >&2\nexit 1\n")
        os.chmod(path, 0o755)
    return folder


# What the binary service looks for in a request's User-Agent before it serves a binary: the
# part that R's HTTPUserAgent option holds by default, "R (<version> <platform> <arch> <os>)".
R_USER_AGENT_MARK = "R ("


class LocalBinaryService:
    """Plays a Posit Package Manager instance with Linux binaries on 127.0.0.1, over HTTP.

    Under `url` (<base_url>/__linux__/<platform>/latest) it serves, at the source file names,
    binary builds of the packages (`R CMD INSTALL --build`, each with the packages before it
    installed), but only to a request whose User-Agent holds "R ("; any other request, and any
    other path, gets the source packages. `requests` lists (path, User-Agent) of each request;
    `on_request`, when set, is called with the path of each request before it is answered.
    `package_dirs` go in dependency order. `platform` may be a list of platforms, each served
    alike; `url` names the first. `binary_contrib` is the folder of the binaries and their index
    (`reindex` writes it anew after a test changed the files).

    With `repository` (a name such as "cran"), the packages are served under
    <base_url>/<repository>/__linux__/<platform>/latest, and `repository_url` is the base URL
    that the service's own setup page names (<base_url>/<repository>). Its system-requirements
    API, <base_url>/__api__/repos/<repository>/sysreqs, answers a GET with
    distribution=..., release=... and pkgname=... (repeated) as the service documents:
    {"requirements": [{"name": R package, "requirements": {"packages": [...],
    "install_scripts": [...]}}]} for the named packages that `sysreqs` gives system packages,
    `sysreqs` mapping (distribution, release) to {R package: [system packages]}; a
    distribution and release it does not hold get status 404 and {"code": 14, "error": ...}.
    `sysreqs_queries` lists the query of each request, as parse_qs reads it."""

    def __init__(self, package_dirs, platform="jammy", repository=None, sysreqs=None):
        self.root = tempfile.mkdtemp(prefix="corvel-binary-service-")
        os.chmod(self.root, 0o755)
        sources = os.path.join(self.root, "source")
        binaries = os.path.join(self.root, "binary")
        source_contrib = os.path.join(sources, "src", "contrib")
        binary_contrib = os.path.join(binaries, "src", "contrib")
        library = os.path.join(self.root, "build-library")
        for folder in (source_contrib, binary_contrib, library):
            os.makedirs(folder)
        for package_dir in package_dirs:
            build_source_package(package_dir, source_contrib)
        build = os.path.join(self.root, "build")
        os.makedirs(build)
        env = r_env(build, R_LIBS=library)
        for package_dir in package_dirs:
            [tarball] = [name for name in os.listdir(source_contrib)
                         if name.startswith(os.path.basename(package_dir) + "_")]
            subprocess.run(["R", "CMD", "INSTALL", "--build", "-l", library, os.path.join(source_contrib, tarball)],
                           cwd=build, check=True, capture_output=True, env=env)
            [built] = [name for name in os.listdir(build) if name.startswith(tarball[:-len(".tar.gz")] + "_R_")]
            # The service serves a binary under the source package's file name.
            os.rename(os.path.join(build, built), os.path.join(binary_contrib, tarball))
        _index_and_open(source_contrib, sources)
        _index_and_open(binary_contrib, binaries)
        self.binary_contrib = binary_contrib

        self.requests = []
        self.sysreqs_queries = []
        platforms = [platform] if isinstance(platform, str) else list(platform)
        root = "/%s" % repository if repository else ""
        prefixes = ["%s/__linux__/%s/latest" % (root, name) for name in platforms]
        api = "/__api__/repos/%s/sysreqs" % repository if repository else None
        requests = self.requests
        queries = self.sysreqs_queries
        table = sysreqs or {}
        self.on_request = None
        service = self

        class Handler(_QuietHandler):
            def do_GET(self):
                path, _, query = self.path.partition("?")
                if api is None or path != api:
                    return super().do_GET()
                asked = urllib.parse.parse_qs(query)
                queries.append(asked)
                key = (asked.get("distribution", [""])[0], asked.get("release", [""])[0])
                if key not in table:
                    status, answer = 404, {"code": 14, "error": "unknown distribution or release: %s %s" % key}
                else:
                    needs = table[key]
                    status, answer = 200, {"name": repository, "requirements": [
                        {"name": name, "requirements": {
                            "packages": needs[name],
                            "install_scripts": ["apt-get install -y %s" % p for p in needs[name]]}}
                        for name in asked.get("pkgname", []) if name in needs]}
                body = json.dumps(answer).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def translate_path(self, path):
                path = path.split("?", 1)[0].split("#", 1)[0]
                agent = self.headers.get("User-Agent") or ""
                requests.append((path, agent))
                if service.on_request:
                    service.on_request(path)
                self.directory = sources
                for prefix in prefixes:
                    if path == prefix or path.startswith(prefix + "/"):
                        path = path[len(prefix):] or "/"
                        if R_USER_AGENT_MARK in agent:
                            self.directory = binaries
                        break
                return super().translate_path(path)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base_url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.url = self.base_url + prefixes[0]
        self.repository_url = self.base_url + root
        self.platform = platforms[0]

    def reindex(self):
        """Write the index of the binaries anew, from the files in `binary_contrib`."""
        _index_and_open(self.binary_contrib, os.path.dirname(os.path.dirname(self.binary_contrib)))

    def agents(self, suffix):
        """The User-Agent of each request whose path ends with `suffix`."""
        return [agent for path, agent in self.requests if path.endswith(suffix)]

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.root, ignore_errors=True)
