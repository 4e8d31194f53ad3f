#!/usr/bin/env bash
# The include arrows between the folders of src/ ("cli -> text"), each once, from the tree
# given as a git revision (default: the work tree). With --check, print nothing and fail when
# an arrow does not point down the layers below, or a folder is missing from them.
#
#   tools/module_graph.sh [--check] [REV]
set -euo pipefail
cd "$(dirname "$0")/.."

# The folders of src/ from the bottom up: a file may include from its own folder and from the
# folders before it. base/ holds the tool's own vocabulary (RunError, which carries the
# platform's SystemError, the exit statuses, the Console interface) on top of text/ and
# platform/, which know nothing of the tool.
LAYERS="text platform base cli r script mirrors driver"

check=false
if [ "${1:-}" = --check ]; then
  check=true
  shift
fi
rev=${1:-}

# Each include of a folder's header as "FILE FROM TO", FILE being the path under src/.
includes() {
  if [ -n "$rev" ]; then
    git grep -E '^#include "[a-z_]+/' "$rev" -- 'src/*.cpp' 'src/*.hpp' | cut -d: -f2-
  else
    git ls-files --cached --others --exclude-standard -- 'src/*.cpp' 'src/*.hpp' |
      xargs grep -HE '^#include "[a-z_]+/' || true
  fi | sed -E 's#^src/(([a-z_]+)/[^:]*):\#include "([a-z_]+)/.*#\1 \2 \3#'
}
# Every folder of src/ that holds a source file.
folders() {
  if [ -n "$rev" ]; then
    git ls-tree -r --name-only "$rev" -- src
  else
    git ls-files --cached --others --exclude-standard -- src
  fi | grep -E '^src/[^/]+/.*\.(cpp|hpp)$' | cut -d/ -f2 | sort -u
}

if ! $check; then
  includes | awk '$2 != $3 { print $2 " -> " $3 }' | sort -u
  exit 0
fi

includes | awk -v layers="$LAYERS" -v folders="$(folders | tr '\n' ' ')" -v script="$0" '
  BEGIN {
    n = split(layers, order, " ")
    for (i = 1; i <= n; i++) rank[order[i]] = i
    split(folders, present, " ")
    for (f in present) if (!(present[f] in rank)) {
      print "src/" present[f] "/ is in no layer: add it to LAYERS in " script > "/dev/stderr"
      failed = 1
    }
  }
  $2 != $3 && rank[$3] >= rank[$2] {
    below = ""
    for (i = 1; i < rank[$2]; i++) below = below (below == "" ? "" : " ") order[i]
    if (!(($2, $3) in told)) {
      print $2 " -> " $3 " points up: src/" $2 "/ may include from " (below == "" ? "no other folder" : below) > "/dev/stderr"
      told[$2, $3] = 1
    }
    print "  src/" $1 > "/dev/stderr"
    failed = 1
  }
  END { exit failed }'
