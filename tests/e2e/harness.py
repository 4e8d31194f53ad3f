"""Shared pieces of the black-box tests: the binary under test, a stand-in Rscript, and a
local CRAN-like repository served over HTTP and HTTPS on 127.0.0.1."""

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

CORVEL = os.environ.get("CORVEL", "")
SOURCE_DIR = os.environ.get("CORVEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
EXAMPLE_PACKAGE = os.path.join(SOURCE_DIR, "examples", "corvelhello")

# Stand-in for Rscript: records its arguments (one JSON line per start) and ends as told.
STANDIN_SOURCE = textwrap.dedent(
    """\
    #!{python}
    import json, os, signal, sys
    record = {{"argv": sys.argv[1:]}}
    record["argv_bytes"] = [os.fsencode(a).hex() for a in sys.argv[1:]]
    # An expression too long for -e comes in this variable instead.
    if "CORVEL_EXPRESSION" in os.environ:
        record["expression_variable"] = os.environ["CORVEL_EXPRESSION"]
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
    log = os.environ.get("CORVEL_STANDIN_LOG")
    if log:
        with open(log, "a") as out:
            out.write(json.dumps(record) + "\\n")
    sys.stdout.write(os.environ.get("CORVEL_STANDIN_STDOUT", ""))
    sys.stdout.flush()
    kill = os.environ.get("CORVEL_STANDIN_SIGNAL")
    if kill:
        os.kill(os.getpid(), int(kill))
    sys.exit(int(os.environ.get("CORVEL_STANDIN_STATUS", "0")))
    """
)


def require_binary(test):
    if not CORVEL or not os.path.exists(CORVEL):
        raise unittest.SkipTest("CORVEL does not name a built corvel")


# The shell in front of the stand-in: it notes the signal state that it was started with.
STANDIN_LAUNCHER = textwrap.dedent(
    """\
    #!/bin/sh
    CORVEL_STANDIN_SIGNALS="$0.signals.$$"
    export CORVEL_STANDIN_SIGNALS
    # Builtins only: PATH holds nothing but this directory.
    if [ -r /proc/$$/status ]; then
        while IFS= read -r line; do
            case "$line" in SigIgn:*|SigBlk:*) echo "$line" ;; esac
        done < /proc/$$/status > "$CORVEL_STANDIN_SIGNALS"
    fi
    exec {python} "$0.py" "$@"
    """
)


class StandIn:
    """A directory holding an executable named Rscript, to put alone on PATH."""

    def __init__(self, root):
        self.dir = os.path.join(root, "standin-bin")
        os.makedirs(self.dir, exist_ok=True)
        self.path = os.path.join(self.dir, "Rscript")
        self.log = os.path.join(root, "standin.log")
        with open(self.path + ".py", "w") as script:
            script.write(STANDIN_SOURCE.format(python=sys.executable))
        with open(self.path, "w") as script:
            script.write(STANDIN_LAUNCHER.format(python=sys.executable))
        os.chmod(self.path, 0o755)

    def env(self, **extra):
        env = dict(os.environ)
        env["PATH"] = self.dir
        env["CORVEL_STANDIN_LOG"] = self.log
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def starts(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return [json.loads(line) for line in log]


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


class LocalCran:
    """A CRAN-like repository of source packages, served on 127.0.0.1 while in use: over HTTP
    at `url`, and over HTTPS at `secure_url` (None without openssl) for clients that trust
    `ca_bundle`, as R does with CURL_CA_BUNDLE set to it (see `trusting`)."""

    def __init__(self, package_dirs):
        self.root = tempfile.mkdtemp(prefix="corvel-cran-")
        os.chmod(self.root, 0o755)
        contrib = os.path.join(self.root, "src", "contrib")
        os.makedirs(contrib)
        for package_dir in package_dirs:
            build_source_package(package_dir, contrib)
        subprocess.run(
            ["Rscript", "-e", 'tools::write_PACKAGES(".", type = "source")'],
            cwd=contrib, check=True, capture_output=True, env=r_env(self.root),
        )
        for dirpath, dirnames, filenames in os.walk(self.root):
            for name in dirnames + filenames:
                path = os.path.join(dirpath, name)
                os.chmod(path, os.stat(path).st_mode | stat.S_IROTH | (stat.S_IXOTH if name in dirnames else 0))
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


def r_strings(texts, flavour=None):
    """The R string literals that the tool writes for `texts` (str or bytes), as str; in this
    platform's flavour unless `flavour` ("direct" or "front-end") says otherwise."""
    probe = os.environ.get("CORVEL_TEXT_PROBE", "")
    if not probe or not os.path.exists(probe):
        raise unittest.SkipTest("CORVEL_TEXT_PROBE does not name a built text_probe")
    encoded = [t if isinstance(t, bytes) else t.encode("utf-8", "surrogateescape") for t in texts]
    answer = subprocess.run([probe, "r-string", *([flavour] if flavour else [])], check=True,
                            input="".join(t.hex() + "\n" for t in encoded).encode(), capture_output=True)
    return [bytes.fromhex(line).decode("utf-8", "surrogateescape") for line in answer.stdout.decode().splitlines()]


def r_string(text):
    """The R string literal of `text`, as the tool writes it on this platform."""
    return r_strings([text])[0]
