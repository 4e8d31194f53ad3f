#!/usr/bin/env bash
# The include arrows between the folders of src/ ("cli -> text"), each once, from the tree
# given as a git revision (default: the work tree). Shows that every dependency points down.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-}
if [ -n "$rev" ]; then
  files=$(git ls-tree -r --name-only "$rev" src | grep -E '\.(cpp|hpp)$')
  show() { git show "$rev:$1"; }
else
  files=$(find src -name '*.cpp' -o -name '*.hpp')
  show() { cat "$1"; }
fi
for file in $files; do
  from=$(echo "$file" | cut -d/ -f2)
  show "$file" | sed -n 's#^\#include "\([a-z_]*\)/.*"#\1#p' | while read -r to; do
    if [ "$to" != "$from" ]; then echo "$from -> $to"; fi
  done
done | sort -u
