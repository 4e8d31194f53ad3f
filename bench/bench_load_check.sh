#!/usr/bin/env bash
# Measures the load check of binaries: what loading the deep set (tibble and the ten packages it
# needs), installed as binaries, costs at the end of a run, and that it is one R start however
# many packages there are.
# The binaries are those of bench/bench_binary.sh (built by it, with BENCH_BINARY_ROUNDS=0, when
# REPOSITORY_DIR has none yet), from the repository of bench/cran_from_debian.sh, served on
# 127.0.0.1 only.
# Usage: bench/bench_load_check.sh REPOSITORY_DIR [CORVEL_BINARY]   (default: build/native/corvel)
# BENCH_LOAD_ROUNDS (default 3) is the number of rounds of each timing.
#
# It reports:
# - how many R processes one `corvel --binary tibble` into an empty library starts for the
#   check (strace, when it is there): one;
# - the check alone, corvel's own load_packages in R on the installed set, against the same R
#   without the check, against a bare R start as the check makes it (`Rscript --no-init-file
#   -e 0`), and against one R start per package, which a check that started R for each package
#   would pay;
# - the whole run, for the share of it that the check takes.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$bench_dir")
# shellcheck source=bench/common.sh
source "$bench_dir/common.sh"
# shellcheck source=bench/jobs_sets.sh
source "$bench_dir/jobs_sets.sh"

(($# >= 1)) || { echo "usage: $0 REPOSITORY_DIR [CORVEL_BINARY]" >&2; exit 2; }
repo=$(cd "$1" && pwd)
[[ -f $repo/src/contrib/PACKAGES ]] || { echo "bench_load_check: no repository at $repo (see cran_from_debian.sh)" >&2; exit 2; }
corvel=${2:-$source_dir/build/native/corvel}
corvel=$(cd "$(dirname "$corvel")" && pwd)/$(basename "$corvel")
rounds=${BENCH_LOAD_ROUNDS:-3}
for tool in python3 Rscript hyperfine; do
  command -v "$tool" >/dev/null || { echo "bench_load_check: $tool is not installed" >&2; exit 2; }
done
hyperfine=$(command -v hyperfine)
python=$(command -v python3)
[[ -x $corvel ]] || { echo "bench_load_check: no corvel binary at $corvel" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvel-bench-load.XXXXXX")
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/tmp"
# No site library either: where Debian's r-cran-* packages are installed, it holds the set
# already, and R would install tibble alone.
export LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME=$work/home TMPDIR=$work/tmp R_LIBS_USER=$work/no-user-library \
  R_LIBS_SITE=$work/no-site-library
unset MAKEFLAGS

# The binaries and the service's path to them, as bench_binary.sh leaves them.
if [[ ! -f $repo/binary/src/contrib/PACKAGES ]] || ! compgen -G "$repo/__linux__/*/latest" >/dev/null; then
  echo "== building the binaries (bench_binary.sh)"
  BENCH_BINARY_ROUNDS=0 "$bench_dir/bench_binary.sh" "$repo" "$corvel"
fi

serve_repository bench_load_check "$repo"
lib=$work/lib
printf '#!/bin/sh\nrm -rf %s && mkdir %s\n' "$(sq "$lib")" "$(sq "$lib")" >"$work/reset-library"
install_command="env CORVEL_BINARY_REPOSITORY=$(sq "${url%/}") $(sq "$corvel") --binary -l $(sq "$lib") tibble"

echo "== machine"
echo "cores: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds"
"$corvel" --version
R --version | head -n1

echo
echo "== one run: R processes that the check starts"
sh "$work/reset-library"
# The check's R is the one whose expression sources the check's script.
marker='source(.subset2(commandArgs(TRUE),1L))'
if command -v strace >/dev/null; then
  strace -f -qq -s 256 -e trace=execve -o "$work/trace" sh -c "$install_command" >"$work/run.log" 2>&1 ||
    { cat "$work/run.log" >&2; exit 1; }
  starts=$(grep -F "$marker" "$work/trace" | grep -c 'execve("[^"]*/Rscript"' || true)
  binaries=$(grep -c 'installing \*binary\* package' "$work/run.log" || true)
  echo "$binaries binary installs; the check started Rscript $starts time(s)"
else
  sh -c "$install_command" >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; exit 1; }
  echo "strace is not installed: not counted"
fi
grep -q "installed in" "$work/run.log" || { cat "$work/run.log" >&2; exit 1; }

# The check alone, on the library that run left: corvel's own R, read from the sources as its
# tests read it, with and without the check, and R started bare, once and once per package.
names=$(printf '"%s", ' "${JOBS_DEEP[@]}")
cat >"$work/check.R" <<EOF
corvel <- new.env()
for (file in Sys.glob(file.path("$source_dir", "src", "r", "*.R"))) sys.source(file, envir = corvel)
if (identical(commandArgs(TRUE), "check")) {
  results <- corvel\$load_packages(c(${names%, }), c("$lib", .libPaths()))
  stopifnot(all(vapply(results, function(r) r\$status, "") == "loaded"))
}
EOF
bare="Rscript --no-init-file -e 0"
: >"$work/each.sh"
for package in "${JOBS_DEEP[@]}"; do
  printf '%s -e %s\n' "Rscript --no-init-file" \
    "$(sq "invisible(loadNamespace(\"$package\", lib.loc = c(\"$lib\", .libPaths())))")" >>"$work/each.sh"
done
echo
echo "== the check of ${#JOBS_DEEP[@]} packages, alone"
compare "$work/alone" "$rounds" 1 5 \
  "check=Rscript $(sq "$work/check.R") check" "no check=Rscript $(sq "$work/check.R")" \
  "one R start=$bare" "one R start per package=sh $(sq "$work/each.sh")"

echo
echo "== the whole run: corvel --binary tibble into an empty library"
compare "$work/run" "$rounds" 0 3 "install=$install_command" -- --prepare "sh $(sq "$work/reset-library")"

echo
echo "== summary"
"$python" - "$rounds" "$work" <<'EOF'
import json
import statistics
import sys

rounds, work = int(sys.argv[1]), sys.argv[2]


def times(prefix):
    found = {}
    for round in range(1, rounds + 1):
        with open("%s/%s.%d.json" % (work, prefix, round)) as f:
            for result in json.load(f)["results"]:
                found.setdefault(result["command"], []).extend(result["times"])
    return {name: statistics.median(values) for name, values in found.items()}


alone = times("alone")
run = times("run")["install"]
check = alone["check"] - alone["no check"]
print("check: %.0f ms (median %.0f ms with it, %.0f ms without)" % (check * 1000, alone["check"] * 1000,
                                                                    alone["no check"] * 1000))
print("one R start: %.0f ms; one per package: %.0f ms" % (alone["one R start"] * 1000,
                                                          alone["one R start per package"] * 1000))
print("whole run: %.0f ms; the check's share: %.1f %%" % (run * 1000, 100 * check / run))
EOF
