#!/usr/bin/env python3
"""Compare corvel's Unicode functions with Python's own implementation of the same rules.

    text_crosscheck.py TEXT_PROBE UNICODE_TABLES_CPP

Python's str.lower applies the full lowercase mapping with the same final-sigma rule,
str.isprintable has the same notion of printable, and bytes.decode('utf-8', 'replace') replaces
each maximal invalid subpart with one U+FFFD. Python's character database may be older than the
one corvel's tables come from: only characters assigned in Python's are compared. Exits 77
(skipped) when Python's is the newer one, as it cannot tell the characters that are new.
"""

import random
import re
import subprocess
import sys
import tempfile
import unicodedata

SKIPPED = 77
MAX_REPORTED = 20
SURROGATES = range(0xD800, 0xE000)


def version_tuple(text):
    return tuple(int(part) for part in text.split("."))


def tables_version(path):
    with open(path, encoding="utf-8") as f:
        match = re.search(r"Unicode Character Database (\d+\.\d+\.\d+)", f.read(400))
    if not match:
        sys.exit(f"{path}: no Unicode version in the header")
    return match.group(1)


def run_probe(probe, mode, records):
    """Run the probe in `mode` over hex `records`; return its answer lines."""
    # Through a file: feeding a pipe goes in small pieces and takes far longer.
    with tempfile.TemporaryFile() as stdin:
        stdin.write("".join(r + "\n" for r in records).encode("ascii"))
        stdin.seek(0)
        result = subprocess.run([probe, mode], stdin=stdin, capture_output=True, check=True)
    answers = result.stdout.decode("ascii").split("\n")[:-1]
    if len(answers) != len(records):
        sys.exit(f"probe {mode}: {len(answers)} answers for {len(records)} records")
    return answers


class Mismatches:
    def __init__(self):
        self.count = 0

    def report(self, what, given, expected, actual):
        self.count += 1
        if self.count <= MAX_REPORTED:
            print(f"{what}: {given!r}: expected {expected!r}, got {actual!r}")


def assigned_code_points():
    """Code points assigned in Python's character database, surrogates included."""
    return [c for c in range(0x110000) if unicodedata.category(chr(c)) != "Cn"]


def check_classes(probe, assigned, mismatches):
    line = subprocess.run([probe, "classes"], capture_output=True, text=True, check=True).stdout
    flags = line.rstrip("\n")
    if len(flags) != 0x110000:
        sys.exit(f"probe classes: {len(flags)} flags")
    for c in assigned:
        expected = (1 if chr(c).isprintable() else 0) + (2 if unicodedata.category(chr(c))[0] == "M" else 0)
        if int(flags[c]) != expected:
            mismatches.report("printable+2*mark", f"U+{c:04X}", expected, int(flags[c]))


def sigma_texts(assigned, rng):
    """Texts that put capital sigmas in many contexts."""
    fixed = ["ΟΔΟΣ", "ΣΑ", "AΣ.", "Σ", "ΑΣ ΒΣ", "ΑΣΣ", "Α'Σ", "ΑΣ'Α", "ΑΣ'", "ʰΣ", "ΑʰΣ", "ΑΣʰ",
             "ǅΣ", "Α\u0301Σ\u0301", "1Σ", "Σ\u00adΑ", "ΟΔΥΣΣΕΥΣ", "ΣΣΣ"]
    # Cased, case-ignorable, both (U+02B0, U+0345), neither; and a few from anywhere.
    pool = list("ΣΣΣAaΩωǅ'.:\u0301\u00ad\u2019\u02b0\u0345 1-漢\u0130") + ["\U00010400", "\u13a0"]
    texts = list(fixed)
    for _ in range(20000):
        n = rng.randint(1, 7)
        chars = [rng.choice(pool) if rng.random() < 0.85 else chr(rng.choice(assigned)) for _ in range(n)]
        texts.append("".join(chars))
    return texts


def check_lower(probe, assigned, rng, mismatches):
    texts = [chr(c) for c in assigned if c not in SURROGATES]
    texts += sigma_texts([c for c in assigned if c not in SURROGATES], rng)
    answers = run_probe(probe, "lower", [t.encode().hex() for t in texts])
    for text, answer in zip(texts, answers):
        expected = text.lower().encode().hex()
        if answer != expected:
            mismatches.report("to_lower", text, text.lower(), bytes.fromhex(answer).decode(errors="replace"))


def byte_strings(rng):
    """Random byte strings, near-valid ones built from fragments, and every string of two bytes."""
    fragments = [b"a", b"\x00", b"\x7f", b"\xc2\x80", b"\xdf\xbf", b"\xe0\xa0\x80", b"\xed\x9f\xbf",
                 b"\xee\x80\x80", b"\xef\xbf\xbf", b"\xf0\x90\x80\x80", b"\xf4\x8f\xbf\xbf",
                 b"\xc0\x80", b"\xc1\xbf", b"\xe0\x80\x80", b"\xe0\x9f\xbf", b"\xed\xa0\x80",
                 b"\xed\xbf\xbf", b"\xf0\x80\x80\x80", b"\xf0\x8f\xbf\xbf", b"\xf4\x90\x80\x80",
                 b"\xf5\x80\x80\x80", b"\xf8\x88\x80\x80\x80", b"\xfe", b"\xff", b"\x80", b"\xbf"]
    valid = [f for f in fragments if len(f) > 1 and f.decode("utf-8", "ignore").encode() == f]
    fragments += [f[:n] for f in valid for n in range(1, len(f))]
    strings = [bytes([a, b]) for a in range(256) for b in range(256)]
    for lead in range(0xC0, 0x100):
        for second in range(256):
            for third in (0x41, 0x80, 0x9F, 0xA0, 0xBF):
                strings.append(bytes([lead, second, third]))
    for _ in range(20000):
        strings.append(b"".join(rng.choice(fragments) for _ in range(rng.randint(1, 5))))
    for _ in range(20000):
        strings.append(bytes(rng.randrange(256) for _ in range(rng.randint(0, 12))))
    return strings


def check_decode(probe, rng, mismatches):
    strings = byte_strings(rng)
    answers = run_probe(probe, "decode", [s.hex() for s in strings])
    for s, answer in zip(strings, answers):
        try:
            s.decode("utf-8")
            valid = "1"
        except UnicodeDecodeError:
            valid = "0"
        expected = valid + " " + s.decode("utf-8", "replace").encode().hex()
        if answer != expected:
            mismatches.report("is_valid_utf8 + decode_lossy", s, expected, answer)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    probe, tables = sys.argv[1], sys.argv[2]
    ours, python = tables_version(tables), unicodedata.unidata_version
    if version_tuple(python) > version_tuple(ours):
        print(f"skipped: Python's Unicode {python} is newer than the tables' {ours}")
        return SKIPPED
    print(f"tables: Unicode {ours}; Python: Unicode {python}")
    rng = random.Random(20240607)
    assigned = assigned_code_points()
    mismatches = Mismatches()
    check_classes(probe, assigned, mismatches)
    check_lower(probe, assigned, rng, mismatches)
    check_decode(probe, rng, mismatches)
    if mismatches.count:
        print(f"{mismatches.count} mismatches")
        return 1
    print("no mismatches")
    return 0


if __name__ == "__main__":
    sys.exit(main())
