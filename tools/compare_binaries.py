#!/usr/bin/env python3
"""Run two corvel binaries on the same large generated set of command lines and report every
difference in standard output, standard error or exit status. Used to show that a change to
the code's structure changed no behaviour:

    tools/compare_binaries.py OLD_CORVEL NEW_CORVEL [COUNT]

R is never started: each line either ends before R (help, version, refusals, errors) or
carries --print. Lines with a country need R for the mirror list and are left out."""

import os
import random
import shutil
import subprocess
import sys
import tempfile

WORDS = ["dplyr", "ggplot2", "a", "", " ", "x y", "[a,b]", "--", "-", "Zürich", "tab\there", "q\"uote",
         "back\\slash", "~", "*", "?", "[", "\u202e", "\xff".encode("latin-1").decode("utf-8", "surrogateescape"),
         "-x", "--nope", "/path/pkg", "C:\\R\\lib", "é~1"]
GIT = ["a/b", "o/r/sub/dir@v1.0", " Owner/Repo.git\t", "a", "a/b@", "a/b;c", "a/$(x)", "../b", "a/b@-x", "a/b@ref/x",
       "x/y@main", "a/b/c@d..e"]
JOBS = ["1", "2", "04", "1024", "1025", "0", "-1", "+3", "3.0", "", "99999999999999999999999", "٣"]
OPTIONS = [
    lambda r: ["-l", r.choice(WORDS)], lambda r: ["--library=" + r.choice(WORDS)], lambda r: ["-l" + r.choice(WORDS)],
    lambda r: [r.choice(["--github", "--gitlab", "--bitbucket", "--codeberg"]), r.choice(GIT)],
    lambda r: [r.choice(["--github=", "--codeberg="]) + r.choice(GIT)],
    lambda r: ["--url", r.choice(WORDS + ["http://127.0.0.1:1/", "https://x.org/"])],
    lambda r: ["--update"], lambda r: ["--update=1"], lambda r: ["-j", r.choice(JOBS)], lambda r: ["-j" + r.choice(JOBS)],
    lambda r: ["--jobs=" + r.choice(JOBS)], lambda r: ["-s"], lambda r: ["--skip-installed"], lambda r: ["-sj2"],
    lambda r: ["--print"], lambda r: [r.choice(WORDS)], lambda r: [r.choice(WORDS)], lambda r: [r.choice(WORDS)],
    lambda r: ["-h"], lambda r: ["-V"], lambda r: ["--version"], lambda r: ["-l"], lambda r: ["--github"],
]


def command_lines(count):
    r = random.Random(20261214)
    for _ in range(count):
        words = [w for _ in range(r.randint(0, 6)) for w in r.choice(OPTIONS)(r)]
        if r.random() < 0.9 and "--print" not in words:
            words.append("--print")
        yield words


def run(binary, words, env):
    done = subprocess.run([binary, *[w.encode("utf-8", "surrogateescape") for w in words]], capture_output=True,
                          env=env, stdin=subprocess.DEVNULL, timeout=30)
    return done.returncode, done.stdout, done.stderr


def main():
    # Both run under the name "corvel": the usage line names the program as it was started.
    work = tempfile.mkdtemp(prefix="corvel-compare-")
    old, new = os.path.join(work, "old", "corvel"), os.path.join(work, "new", "corvel")
    for source, copy in ((sys.argv[1], old), (sys.argv[2], new)):
        os.makedirs(os.path.dirname(copy))
        shutil.copy(source, copy)
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 5000
    # No Rscript anywhere on PATH: a line without --print ends with the not-found error.
    env = dict(os.environ, PATH="/nonexistent")
    differences = 0
    for words in command_lines(count):
        a, b = run(old, words, env), run(new, words, env)
        if a != b:
            differences += 1
            if differences <= 10:
                print("DIFFERENT:", words, "\n old:", a, "\n new:", b)
    print(f"{count} command lines, {differences} with different output or status")
    shutil.rmtree(work, ignore_errors=True)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
