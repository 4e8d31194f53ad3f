#!/usr/bin/env python3
"""Serves a package repository on 127.0.0.1 the way a distant server would: every request
waits a fixed time before its answer starts, and each connection gets at most a set rate;
optionally, all connections together get at most another (the user's link).

The folder is served at / and, as the binary package service lays out its Linux builds, under
/__linux__/<platform>/<snapshot>/ for any platform and snapshot, so that one folder stands for
both a CRAN-like repository and the service's base URL. The URL (with a final slash) is the
first line of standard output; the server runs until it is stopped (SIGTERM or SIGINT).

With --log FILE, each request is a line of JSON in FILE, written when its answer is done:
  {"start": 1767500000.123456, "end": ..., "connection": 3, "method": "GET",
   "path": "/src/contrib/PACKAGES", "status": 200, "bytes": 1234, "agent": "R (4.2.2 ...)"}
start and end are seconds since the epoch (start: when the request line came; end: when the
last byte was handed to the kernel), connection tells the TCP connections apart (numbered as
their threads start), bytes counts the body. Overlapping [start, end] spans on different
connections show files fetched at once.
"""

import argparse
import http.server
import json
import os
import signal
import sys
import threading
import time

# The service's path to a platform's binaries: /__linux__/<platform>/<snapshot>/...
LINUX_PREFIX = "__linux__"
# Bytes written to the socket at a time; small enough that the rate is steady within a file.
CHUNK = 16 * 1024
MEGABYTE = 1_000_000


def strip_service_prefix(path):
    """`path` with a leading /__linux__/<platform>/<snapshot> removed."""
    parts = path.split("/")
    # ["", "__linux__", platform, snapshot, ...]
    if len(parts) >= 4 and parts[1] == LINUX_PREFIX and parts[2] and parts[3]:
        return "/" + "/".join(parts[4:])
    return path


class RequestLog:
    """One JSON line per request, written whole under a lock so that lines never interleave."""

    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8", buffering=1) if path else None
        self._lock = threading.Lock()

    def write(self, entry):
        if self._file is None:
            return
        line = json.dumps(entry, sort_keys=True) + "\n"
        with self._lock:
            self._file.write(line)


class SharedLink:
    """A rate that all connections share: each chunk takes the next free slot of the link, in
    the order the chunks come."""

    def __init__(self, rate):
        self.rate = rate
        self._free = 0.0
        self._lock = threading.Lock()

    def due(self, size):
        """When a chunk of `size` bytes, sent now, has gone through the link."""
        with self._lock:
            self._free = max(self._free, time.monotonic()) + size / self.rate
            return self._free


class SlowServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # Many clients open connections at once (parallel downloads); the default backlog of 5
    # would make some of them wait for a retry of the handshake.
    request_queue_size = 256

    def __init__(self, address, directory, latency, rate, log, total_rate=0):
        self.directory = directory
        self.latency = latency
        self.rate = rate
        self.link = SharedLink(total_rate) if total_rate > 0 else None
        self.log = log
        self._connections = 0
        self._count_lock = threading.Lock()
        super().__init__(address, Handler)

    def handle_error(self, request, client_address):
        # A client that hangs up in the middle of a file (an interrupted install) is no fault
        # of the server's; anything else is printed as usual.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)

    def next_connection(self):
        with self._count_lock:
            self._connections += 1
            return self._connections


class Handler(http.server.SimpleHTTPRequestHandler):
    # Keep-alive, as package managers' HTTP clients expect of a real server.
    protocol_version = "HTTP/1.1"
    server_version = "slow_repo"

    def __init__(self, request, client_address, server):
        self.connection_number = server.next_connection()
        super().__init__(request, client_address, server, directory=server.directory)

    def handle_one_request(self):
        self._start = None
        self._end = None
        self._sent = 0
        self._status = None
        super().handle_one_request()
        if self._start is not None:
            headers = getattr(self, "headers", None)
            self.server.log.write({
                "start": round(self._start, 6),
                "end": round(self._end or time.time(), 6),
                "connection": self.connection_number,
                "method": getattr(self, "command", None),
                "path": getattr(self, "path", None),
                "status": self._status,
                "bytes": self._sent,
                "agent": headers.get("User-Agent", "") if headers else "",
            })

    def parse_request(self):
        self._start = time.time()
        return super().parse_request()

    def _delay(self):
        # The round trip of a distant server: nothing of the answer comes before it.
        if self.server.latency > 0:
            time.sleep(self.server.latency)

    def do_GET(self):
        self._delay()
        super().do_GET()
        # Taken as soon as the last byte is written: the client may send its next request
        # before this thread gets to write the log line.
        self._end = time.time()

    def do_HEAD(self):
        self._delay()
        super().do_HEAD()
        self._end = time.time()

    def send_response(self, code, message=None):
        self._status = code
        super().send_response(code, message)

    def translate_path(self, path):
        # The base class drops the query and any ".." and keeps the result inside DIR.
        return super().translate_path(strip_service_prefix(path))

    def copyfile(self, source, outputfile):
        rate = self.server.rate
        began = time.monotonic()
        while True:
            chunk = source.read(CHUNK)
            if not chunk:
                break
            outputfile.write(chunk)
            self._sent += len(chunk)
            # Paced from the start of the body: a connection never runs ahead of its rate, nor
            # all of them together ahead of the link's.
            due = began + self._sent / rate if rate > 0 else 0
            if self.server.link:
                due = max(due, self.server.link.due(len(chunk)))
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)

    def log_message(self, format, *args):
        # The request log (--log) is the record; standard error stays quiet.
        pass


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Serve DIR on 127.0.0.1 with a fixed delay per request and a rate cap per connection. "
                    "DIR is served at / and at /__linux__/<platform>/<snapshot>/. "
                    "The first line of output is the URL.")
    parser.add_argument("dir", metavar="DIR", help="the folder to serve (a repository: DIR/src/contrib/PACKAGES)")
    parser.add_argument("--latency-ms", type=float, default=0, metavar="N",
                        help="milliseconds each request waits before its answer starts (default 0)")
    parser.add_argument("--rate-mbps", type=float, default=0, metavar="M",
                        help="cap of each connection in megabytes (10^6 bytes, not megabits) per second; "
                             "0, the default, is no cap")
    parser.add_argument("--total-rate-mbps", type=float, default=0, metavar="T",
                        help="cap of all connections together, in megabytes per second, as a user's link "
                             "would set it; 0, the default, is no cap")
    parser.add_argument("--port", type=int, default=0, metavar="P",
                        help="port to listen on (default: a free one)")
    parser.add_argument("--log", metavar="FILE",
                        help="append one JSON line per request to FILE (start and end times, connection, "
                             "path, status, bytes)")
    arguments = parser.parse_args(argv)
    if not os.path.isdir(arguments.dir):
        parser.error("no folder %s" % arguments.dir)
    if min(arguments.latency_ms, arguments.rate_mbps, arguments.total_rate_mbps) < 0:
        parser.error("--latency-ms, --rate-mbps and --total-rate-mbps take numbers of at least 0")
    return arguments


def main(argv):
    arguments = parse_arguments(argv)
    server = SlowServer(("127.0.0.1", arguments.port), os.path.abspath(arguments.dir),
                        arguments.latency_ms / 1000, arguments.rate_mbps * MEGABYTE, RequestLog(arguments.log),
                        arguments.total_rate_mbps * MEGABYTE)
    # SIGTERM ends the server as Ctrl-C does, so that a script's `kill` leaves no thread behind.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("http://127.0.0.1:%d/" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main(sys.argv[1:])
