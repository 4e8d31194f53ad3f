#!/usr/bin/env bash
# Measures what corvel costs on top of running `Rscript -e <expression>` directly with the
# expression that corvel builds:
#   1. start overhead, with a stand-in Rscript that ends at once, also as a ratio to what a
#      minimal static launcher adds (the floor that any wrapper pays);
#   2. wall time of a real install of examples/corvelhello from a local repository;
#   3. corvel's peak resident memory.
# Usage: bench/bench_core.sh [CORVEL_BINARY]   (default: build/native/corvel)
# Run counts can be changed through the environment; see bench/README.md.
# Exits non-zero only if a step fails to run; a missed target is only reported.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$bench_dir")

corvel=${1:-$source_dir/build/native/corvel}
if [[ ! -x $corvel ]]; then
  echo "bench_core: no corvel binary at $corvel (build it, or pass its path)" >&2
  exit 2
fi
corvel=$(cd "$(dirname "$corvel")" && pwd)/$(basename "$corvel")

overhead_warmup=${BENCH_OVERHEAD_WARMUP:-20}
overhead_runs=${BENCH_OVERHEAD_RUNS:-50}        # per round
overhead_rounds=${BENCH_OVERHEAD_ROUNDS:-8}
install_warmup=${BENCH_INSTALL_WARMUP:-2}
install_runs=${BENCH_INSTALL_RUNS:-3}            # per round
install_rounds=${BENCH_INSTALL_ROUNDS:-10}
memory_runs=${BENCH_MEMORY_RUNS:-20}
parts=" ${BENCH_PARTS:-1 2 3} "
want() { [[ $parts == *" $1 "* ]]; }

for tool in hyperfine cc python3 R Rscript; do
  command -v "$tool" >/dev/null || { echo "bench_core: $tool is not installed" >&2; exit 2; }
done
hyperfine=$(command -v hyperfine)
python=$(command -v python3)

work=$(mktemp -d "${TMPDIR:-/tmp}/corvel-bench.XXXXXX")
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
summary=$work/summary.txt
# shellcheck source=bench/common.sh
source "$bench_dir/common.sh"
: >"$summary"

# Stand-ins for Rscript, each alone in a directory named after it, compiled static where the
# C library allows it (no dynamic loader: the smallest start cost and footprint).
compile() {
  local name=$1 out=$2
  mkdir -p "$(dirname "$out")"
  cc -O2 -static -o "$out" "$bench_dir/core/$name.c" 2>/dev/null ||
    cc -O2 -o "$out" "$bench_dir/core/$name.c"
}
compile noop "$work/noop/Rscript"
compile floor "$work/floor"
compile record "$work/record/Rscript"
compile hwm_probe "$work/probe/Rscript"
compile maxrss "$work/maxrss"

# Sets direct_args to the exact arguments that corvel hands to Rscript when given "$@", and
# direct to the same `Rscript ...` command line as one string for hyperfine -N.
record_direct() {
  local file=$work/recorded.bin arg
  PATH=$work/record "$corvel" "$@" >"$file"
  mapfile -d '' -t direct_args <"$file"
  ((${#direct_args[@]} > 0)) || { echo "bench_core: corvel started Rscript with no arguments" >&2; exit 1; }
  direct=Rscript
  for arg in "${direct_args[@]}"; do direct+=" $(sq "$arg")"; done
  echo "direct arm: $direct"
}

echo "== machine"
echo "cores: $(nproc); $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^ *//')"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$("$hyperfine" --version); $("$corvel" --version)"
R --version | head -n1

if want 1; then
  echo
  echo "== 1. start overhead: corvel -l /tmp/x pkg vs Rscript -e <same expression>, empty stand-in"
  echo "   floor: a static launcher that only spawns Rscript with the same arguments and waits"
  record_direct -l /tmp/x pkg
  # Nothing but the stand-in on PATH: corvel and the direct arm find the same Rscript.
  (export PATH=$work/noop
    compare "$work/overhead" "$overhead_rounds" "$overhead_warmup" "$overhead_runs" \
      "corvel=$(sq "$corvel") -l /tmp/x pkg" "direct=$direct" "floor=$(sq "$work/floor")${direct#Rscript}")
  mapfile -t files < <(exports "$work/overhead" "$overhead_rounds")
  "$python" "$bench_dir/bench_core.py" overhead --summary "$summary" --floor floor "${files[@]}"
  "$python" "$bench_dir/bench_core.py" faults --summary "$summary" --maxrss "$work/maxrss" \
    --noop-dir "$work/noop" --runs "$memory_runs" "corvel=$(sq "$corvel") -l /tmp/x pkg" \
    "floor=$(sq "$work/floor")${direct#Rscript}" "direct=$(sq "$work/noop/Rscript")${direct#Rscript}"
fi

if want 2; then
  echo
  echo "== 2. real install of corvelhello from a local repository"
  cran=$work/cran
  mkdir -p "$cran/src/contrib" "$work/home"
  r_env=(LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME="$work/home" TMPDIR="$work" R_LIBS_USER="$work/no-user-library")
  (cd "$cran/src/contrib" &&
    env "${r_env[@]}" R CMD build --no-manual --no-build-vignettes "$source_dir/examples/corvelhello" &&
    env "${r_env[@]}" Rscript -e 'tools::write_PACKAGES(".", type = "source")') >"$work/build.log" 2>&1 ||
    { echo "bench_core: building the local repository failed:" >&2; cat "$work/build.log" >&2; exit 1; }
  serve_repository bench_core "$cran"
  lib=$work/lib
  echo "repository: $url  library: $lib"
  record_direct --url "$url" -l "$lib" corvelhello
  printf '#!/bin/sh\nrm -rf %s && mkdir %s\n' "$(sq "$lib")" "$(sq "$lib")" >"$work/reset-library"
  # One install in each arm first, so that a broken setup fails here rather than being timed.
  for arm in corvel direct; do
    sh "$work/reset-library"
    if [[ $arm == corvel ]]; then
      env "${r_env[@]}" "$corvel" --url "$url" -l "$lib" corvelhello >"$work/check.log" 2>&1
    else
      env "${r_env[@]}" Rscript "${direct_args[@]}" >"$work/check.log" 2>&1
    fi || { echo "bench_core: the $arm install failed:" >&2; cat "$work/check.log" >&2; exit 1; }
    [[ -f $lib/corvelhello/DESCRIPTION ]] || { echo "bench_core: the $arm install left no corvelhello" >&2; exit 1; }
  done
  (export "${r_env[@]}"
    compare "$work/install" "$install_rounds" "$install_warmup" "$install_runs" \
      "corvel=$(sq "$corvel") --url $(sq "$url") -l $(sq "$lib") corvelhello" "direct=$direct" \
      -- --prepare "sh $(sq "$work/reset-library")")
  mapfile -t files < <(exports "$work/install" "$install_rounds")
  "$python" "$bench_dir/bench_core.py" ratio --summary "$summary" "${files[@]}"
fi

if want 3; then
  echo
  echo "== 3. peak resident memory"
  "$python" "$bench_dir/bench_core.py" memory --summary "$summary" --corvel "$corvel" \
    --maxrss "$work/maxrss" --probe-dir "$work/probe" --noop-dir "$work/noop" --runs "$memory_runs"
fi

echo
echo "== summary ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
cat "$summary"
