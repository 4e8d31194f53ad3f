#!/usr/bin/env python3
"""Write unicode_tables.cpp, the character data behind src/text/unicode.cpp.

Reads the Unicode Character Database files UnicodeData.txt, SpecialCasing.txt, PropList.txt and
DerivedCoreProperties.txt from one directory (by default /usr/share/unicode, as Debian's
unicode-data package installs them). The output is committed; the build never runs this script.

    python3 src/text/gen_unicode_tables.py [--ucd DIR] [--output FILE]
"""

import argparse
import os
import re
import sys

MAX_CODE_POINT = 0x10FFFF
NOT_PRINTABLE_CATEGORIES = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp", "Zs"}
MARK_CATEGORIES = {"Mn", "Mc", "Me"}


def data_lines(path):
    """Yield the semicolon-separated fields of each data line of a UCD file, comments removed."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def file_version(path):
    """The version in a UCD file's first line, such as '# PropList-15.0.0.txt'."""
    with open(path, encoding="utf-8") as f:
        match = re.match(r"#\s*\w+-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not match:
        sys.exit(f"{path}: no version in the first line")
    return match.group(1)


def parse_code_points(text):
    if ".." in text:
        first, last = text.split("..")
        return range(int(first, 16), int(last, 16) + 1)
    return range(int(text, 16), int(text, 16) + 1)


def read_unicode_data(path):
    """General category of every code point, and the simple lowercase mappings."""
    category = ["Cn"] * (MAX_CODE_POINT + 1)
    lower = {}
    range_first = None
    for fields in data_lines(path):
        code = int(fields[0], 16)
        name, cat = fields[1], fields[2]
        if name.endswith(", First>"):
            range_first = code
            continue
        if name.endswith(", Last>"):
            for c in range(range_first, code + 1):
                category[c] = cat
            range_first = None
            continue
        category[code] = cat
        if fields[13]:
            lower[code] = int(fields[13], 16)
    return category, lower


def read_property(path, name):
    members = set()
    for fields in data_lines(path):
        if fields[1] == name:
            members.update(parse_code_points(fields[0]))
    if not members:
        sys.exit(f"{path}: no code point has {name}")
    return members


def read_full_lowercase(path, simple):
    """Merge SpecialCasing's unconditional lowercase mappings into `simple`.

    Returns the mappings to more than one code point separately; the conditional ones (Final_Sigma
    and the language-specific rules) are left out, final sigma being handled in code.
    """
    lower = dict(simple)
    expansions = {}
    for fields in data_lines(path):
        if len(fields) > 4 and fields[4]:
            continue
        code = int(fields[0], 16)
        mapping = [int(x, 16) for x in fields[1].split()]
        if len(mapping) > 1:
            expansions[code] = mapping
            lower.pop(code, None)
        elif mapping[0] == code:
            lower.pop(code, None)
        else:
            lower[code] = mapping[0]
    return lower, expansions


def ranges_of(members):
    """Sorted inclusive ranges covering exactly the code points in `members`."""
    result = []
    for c in sorted(members):
        if result and result[-1][1] == c - 1:
            result[-1][1] = c
        else:
            result.append([c, c])
    return result


def lower_runs(lower):
    """Group mappings into runs [first, last, delta, step].

    Within a run, every step-th code point from first maps to itself plus delta, and the code
    points between them map to themselves; step is 1 or 2 (alternating upper/lower pairs).
    """
    runs = []
    for c in sorted(lower):
        delta = lower[c] - c
        if runs and runs[-1][2] == delta:
            run = runs[-1]
            gap = c - run[1]
            if (run[3] == 0 and gap in (1, 2)) or gap == run[3]:
                run[1] = c
                run[3] = gap
                continue
        runs.append([c, c, delta, 0])
    for run in runs:
        if run[3] == 0:
            run[3] = 1
    return runs


def check_lower_runs(runs, lower):
    rebuilt = {}
    for first, last, delta, step in runs:
        for c in range(first, last + 1, step):
            rebuilt[c] = c + delta
    if rebuilt != lower:
        sys.exit("internal error: lowercase runs do not reproduce the mappings")


def format_ranges(name, ranges, comment):
    items = [f"{{0x{a:04X}, 0x{b:04X}}}," for a, b in ranges]
    lines = [" ".join(items[i:i + 5]) for i in range(0, len(items), 5)]
    body = "\n".join("    " + line for line in lines)
    return (f"// {comment}\n"
            f"constexpr CodeRange {name}_data[] = {{\n{body}\n}};\n"
            f"const std::span<const CodeRange> {name}{{{name}_data}};\n")


def generate(ucd):
    paths = {name: os.path.join(ucd, name + ".txt")
             for name in ("UnicodeData", "SpecialCasing", "PropList", "DerivedCoreProperties")}
    versions = {file_version(paths[n]) for n in ("SpecialCasing", "PropList", "DerivedCoreProperties")}
    if len(versions) != 1:
        sys.exit(f"{ucd}: files of different Unicode versions: {sorted(versions)}")
    version = versions.pop()

    category, simple_lower = read_unicode_data(paths["UnicodeData"])
    lower, expansions = read_full_lowercase(paths["SpecialCasing"], simple_lower)
    runs = lower_runs(lower)
    check_lower_runs(runs, lower)

    white_space = read_property(paths["PropList"], "White_Space")
    cased = read_property(paths["DerivedCoreProperties"], "Cased")
    case_ignorable = read_property(paths["DerivedCoreProperties"], "Case_Ignorable")
    not_printable = {c for c in range(MAX_CODE_POINT + 1)
                     if category[c] in NOT_PRINTABLE_CATEGORIES and c != 0x20}
    marks = {c for c in range(MAX_CODE_POINT + 1) if category[c] in MARK_CATEGORIES}

    out = [f"""\
// Generated by gen_unicode_tables.py from the Unicode Character Database {version}
// (UnicodeData.txt, SpecialCasing.txt, PropList.txt, DerivedCoreProperties.txt). Do not edit;
// run the script again instead.
// clang-format off

#include "text/unicode_tables.hpp"

namespace corvel::text::tables {{

"""]
    out.append(format_ranges("white_space", ranges_of(white_space), "White_Space."))
    out.append("\n")
    out.append(format_ranges("not_printable", ranges_of(not_printable),
                             "General categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs, less U+0020."))
    out.append("\n")
    out.append(format_ranges("combining_mark", ranges_of(marks), "General categories Mn, Mc and Me."))
    out.append("\n")
    out.append(format_ranges("cased", ranges_of(cased), "Cased."))
    out.append("\n")
    out.append(format_ranges("case_ignorable", ranges_of(case_ignorable), "Case_Ignorable."))
    out.append("\n")

    items = [f"{{0x{a:04X}, 0x{b:04X}, {d}, {s}}}," for a, b, d, s in runs]
    lines = [" ".join(items[i:i + 3]) for i in range(0, len(items), 3)]
    out.append("// Single-code-point lowercase mappings, simple and unconditional special ones.\n")
    out.append("constexpr LowerRun lower_runs_data[] = {\n")
    out.append("\n".join("    " + line for line in lines))
    out.append("\n};\nconst std::span<const LowerRun> lower_runs{lower_runs_data};\n\n")

    out.append("// Unconditional lowercase mappings to more than one code point.\n")
    out.append("constexpr LowerExpansion lower_expansions_data[] = {\n")
    for code, mapping in sorted(expansions.items()):
        text = "".join(f"\\U{c:08X}" for c in mapping)
        out.append(f"    {{0x{code:04X}, U\"{text}\"}},\n")
    out.append("};\nconst std::span<const LowerExpansion> lower_expansions{lower_expansions_data};\n\n")
    out.append("}  // namespace corvel::text::tables\n")
    return "".join(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", default="/usr/share/unicode",
                        help="directory of the Unicode Character Database files")
    parser.add_argument("--output", default=os.path.join(here, "unicode_tables.cpp"))
    args = parser.parse_args()
    text = generate(args.ucd)
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
