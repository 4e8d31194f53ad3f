#!/usr/bin/env python3
"""Embeds corvel's R helpers into a C++ header.

    embed_r.py OUTPUT FILE.R...

Each FILE.R holds only helper functions: a helper starts at the first column with
"corvel_name <- function(" and ends with a "}" alone on a line. What R gets of a helper is its
code without full-line comments and blank lines. The header lists every helper with the other
helpers it calls, so that a run can define just what it needs.

The code reaches R through R's shell-script front end on Linux and macOS, which may read
backslash escapes and expand globs; so that corvel's own code never sends a run the other way,
a backslash, tilde, tab, carriage return, "*" or "?" anywhere, a "[" inside a string, or a
comment after code stops the build.
"""
import re
import sys

START = re.compile(r"^(corvel_[A-Za-z0-9_]+) <- function\(")
FORBIDDEN = "\\~\t\r*?"
DELIMITER = "corvel_r"


def code_problems(line):
    """What in the code `line` must not reach R: forbidden characters, "[" in a string, "#"."""
    problems = [f"{c!r}" for c in FORBIDDEN if c in line]
    quote = None
    for c in line:
        if quote:
            if c == quote:
                quote = None
            elif c == "[":
                problems.append("'[' inside a string")
        elif c in "\"'`":
            quote = c
        elif c == "#":
            problems.append("a comment after code")
    return problems


def helpers_of(path):
    """The (name, code) of each helper in `path`, in file order."""
    helpers = []
    name, body = None, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f.read().split("\n"), 1):
            stripped = line.strip()
            if not stripped or stripped.startswith("#"):
                continue
            where = f"{path}:{number}"
            problems = code_problems(line)
            if problems:
                sys.exit(f"{where}: {', '.join(problems)} would change how the run reaches R")
            if name is None:
                start = START.match(line)
                if not start:
                    sys.exit(f"{where}: only helper functions (corvel_name <- function(...) {{ ... }}) may stand here")
                name, body = start.group(1), [line]
                continue
            body.append(line)
            if line == "}":
                helpers.append((name, "\n".join(body)))
                name = None
    if name is not None:
        sys.exit(f"{path}: {name} has no closing '}}' alone on a line")
    return helpers


def main():
    output, sources = sys.argv[1], sys.argv[2:]
    helpers = [helper for path in sources for helper in helpers_of(path)]
    names = [name for name, _ in helpers]
    duplicates = {name for name in names if names.count(name) > 1}
    if duplicates:
        sys.exit(f"helpers defined twice: {', '.join(sorted(duplicates))}")
    rows, call_lists = [], []
    for index, (name, code) in enumerate(helpers):
        if f"){DELIMITER}\"" in code:
            sys.exit(f"{name}: holds the header's string delimiter")
        calls = [other for other in names if other != name and re.search(rf"\b{other}\b", code)]
        call_lists.append(f"inline constexpr HelperId CALLS_{index}[] = {{{', '.join(f'HelperId::{c}' for c in calls)}}};"
                          if calls else "")
        span = f"CALLS_{index}" if calls else "{}"
        rows.append(f'    {{"{name}",\n     R"{DELIMITER}({code}){DELIMITER}",\n     {span}}},')
    text = f"""// Written by src/r/embed_r.py from src/r/*.R at build time: edit those files, not this one.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace corvel::r_code {{

// corvel's R helpers, each named after its R function.
enum class HelperId : unsigned {{
{chr(10).join(f"  {name}," for name in names)}
}};

// One helper: its R name, its definition as R gets it, and the other helpers it calls.
struct Helper {{
  std::string_view name;
  std::string_view definition;
  std::span<const HelperId> calls;
}};

{chr(10).join(line for line in call_lists if line)}

// Every helper, in the order of HelperId.
inline constexpr std::array<Helper, {len(rows)}> HELPERS{{{{
{chr(10).join(rows)}
}}}};

}}  // namespace corvel::r_code
"""
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
