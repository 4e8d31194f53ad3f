"""Checks of the manual page and the shell completions that both the build's own files
(tests/docs) and the packaged ones (tests/package) go through."""

import re
import shutil
import subprocess

# Found once, so that a test may run the completion with a PATH of its own.
BASH = shutil.which("bash") or "bash"

# An option name as --help shows it: "-c", "--country", "--skip-installed".
OPTION_NAME = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*)")


def help_options(help_text):
    """Every option name that `help_text` (corvel's --help) lists, in order."""
    names = []
    for line in help_text.splitlines():
        if line.lstrip().startswith("-"):
            # The names come before the description, which starts after a run of spaces.
            names += OPTION_NAME.findall(re.split(r"\s{2,}", line.strip())[0])
    return names


def render_man(page_text):
    """The manual page in `page_text` as groff renders it for a terminal, and its warnings."""
    result = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou"], input=page_text.encode(),
                            capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout.decode(), result.stderr.decode()


def man_options(rendered):
    """The option names that the OPTIONS section of the `rendered` manual page describes."""
    section = rendered[rendered.index("\nOPTIONS\n"):rendered.index("\nEXIT STATUS\n")]
    # The terms: the lines that start at the section's indent.
    terms = re.findall(r"(?m)^ {7}(-.*)$", section)
    return set(OPTION_NAME.findall("\n".join(terms)))


# Source the completion script, then call its function as bash does on Tab: the words of the
# command line in COMP_WORDS, the index of the word under the cursor in COMP_CWORD. Prints
# what `complete -p corvel` says, then one line per offer.
_DRIVE = r'''
set -e
source "$1"; shift
complete -p corvel
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
_corvel corvel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''


def bash_complete(script, words, cwd=None, env=None):
    """(the `complete -p corvel` line, the offers) of the completion `script` for `words`, the
    last being the word under the cursor, in a real non-interactive bash with `env`."""
    result = subprocess.run([BASH, "--norc", "--noprofile", "-c", _DRIVE, "bash", script, *words], cwd=cwd,
                            env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0 and not result.stderr, result
    registration, *offers = result.stdout.split("\n")
    return registration, [offer for offer in offers if offer]
