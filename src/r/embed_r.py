#!/usr/bin/env python3
"""Embeds corvel's R into a C++ header.

    embed_r.py OUTPUT [--rscript RSCRIPT] FILE.R...

The files are read whole, in the order given, and wrapped into one R statement that makes the
environment `corvel`, which holds every function they define; a run evaluates it before its
own statements. With RSCRIPT, the build stops when R can't parse the result.
"""
import os
import subprocess
import sys
import tempfile

DELIMITER = "corvel_r"
PARSE_CHECK = "invisible(parse(commandArgs(TRUE)[1], keep.source = FALSE))"


def wrapped(sources):
    """The R statement that defines `corvel` from the files `sources`."""
    parts = []
    for path in sources:
        with open(path, encoding="utf-8") as f:
            parts.append(f.read().rstrip("\n"))
    return "corvel <- local({\n" + "\n\n".join(parts) + "\n\nenvironment()\n})"


def check_parses(rscript, code):
    """Stops the build, with R's message, when R can't parse `code`."""
    with tempfile.NamedTemporaryFile("w", suffix=".R", encoding="utf-8", delete=False) as f:
        f.write(code)
    try:
        run = subprocess.run([rscript, "-e", PARSE_CHECK, f.name], capture_output=True, text=True)
    finally:
        os.unlink(f.name)
    if run.returncode != 0:
        sys.exit(f"corvel's R does not parse:\n{run.stderr}")


def main():
    args = sys.argv[1:]
    output, args = args[0], args[1:]
    rscript = None
    if args[:1] == ["--rscript"]:
        rscript, args = args[1], args[2:]
    code = wrapped(args)
    if f"){DELIMITER}\"" in code:
        sys.exit(f"corvel's R holds the header's string delimiter ){DELIMITER}\"")
    if rscript:
        check_parses(rscript, code)
    text = f"""// Written by src/r/embed_r.py from src/r/*.R at build time: edit those files, not this one.
#pragma once

#include <string_view>

namespace corvel::r_code {{

// corvel's own R: one statement that assigns to `corvel` the environment that holds every
// function of src/r/*.R.
inline constexpr std::string_view CORVEL_R = R"{DELIMITER}({code}){DELIMITER}";

}}  // namespace corvel::r_code
"""
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
