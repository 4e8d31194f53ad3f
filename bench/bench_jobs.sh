#!/usr/bin/env bash
# Measures what `--jobs N` and a MAKEFLAGS=-jN for R's compilers gain on real CRAN packages,
# each comparison interleaved against the same run without it:
#   deep:  tibble and its dependencies into an empty library, --jobs N against none;
#   wide:  packages that need nothing but R, --jobs N against none;
#   large: each of data.table and Rcpp alone, MAKEFLAGS=-jN against none;
#   over:  the wide set with --jobs N, MAKEFLAGS=-jN added against none (oversubscription).
# The repository comes from bench/cran_from_debian.sh. It is served on 127.0.0.1 only.
# Usage: bench/bench_jobs.sh REPOSITORY_DIR [CORVEL_BINARY]   (default: build/native/corvel)
# BENCH_JOBS_PARTS picks the comparisons (default "deep wide large over"); BENCH_JOBS (default:
# the number of cores) is N; BENCH_JOBS_ROUNDS (default 3) the rounds, one run of each arm
# per round; BENCH_JOBS_LARGE (default "data.table Rcpp") the large packages. With BENCH_JOBS_DRIVER=rscript, the arms run `Rscript -e install.packages(...)`
# with Ncpus instead of corvel (to check the set-up on a corvel without --jobs).
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$bench_dir")
# shellcheck source=bench/common.sh
source "$bench_dir/common.sh"
# shellcheck source=bench/jobs_sets.sh
source "$bench_dir/jobs_sets.sh"

(($# >= 1)) || { echo "usage: $0 REPOSITORY_DIR [CORVEL_BINARY]" >&2; exit 2; }
repo=$(cd "$1" && pwd)
[[ -f $repo/src/contrib/PACKAGES ]] || { echo "bench_jobs: no repository at $repo (see cran_from_debian.sh)" >&2; exit 2; }
corvel=${2:-$source_dir/build/native/corvel}
corvel=$(cd "$(dirname "$corvel")" && pwd)/$(basename "$corvel")
driver=${BENCH_JOBS_DRIVER:-corvel}
jobs=${BENCH_JOBS:-$(nproc)}
rounds=${BENCH_JOBS_ROUNDS:-3}
parts=" ${BENCH_JOBS_PARTS:-deep wide large over} "
read -r -a large <<<"${BENCH_JOBS_LARGE:-${JOBS_LARGE[*]}}"

for tool in hyperfine python3 Rscript; do
  command -v "$tool" >/dev/null || { echo "bench_jobs: $tool is not installed" >&2; exit 2; }
done
hyperfine=$(command -v hyperfine)
python=$(command -v python3)
if [[ $driver == corvel ]]; then
  [[ -x $corvel ]] || { echo "bench_jobs: no corvel binary at $corvel" >&2; exit 2; }
  "$corvel" --help | grep -q -- --jobs || { echo "bench_jobs: $corvel has no --jobs" >&2; exit 2; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvel-bench-jobs.XXXXXX")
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
: >"$summary"

serve_repository bench_jobs "$repo"

# R as a user would run it, but with nothing installed beyond R itself and remotes: a private
# home, no user library, and no site profile that could pick another repository.
mkdir -p "$work/home" "$work/tmp"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME=$work/home TMPDIR=$work/tmp R_LIBS_USER=$work/no-user-library
unset MAKEFLAGS
lib=$work/lib
printf '#!/bin/sh\nrm -rf %s && mkdir %s\n' "$(sq "$lib")" "$(sq "$lib")" >"$work/reset-library"

# The command line of one arm: installs PACKAGES into the library, with N jobs when N > 0.
install_command() {
  local n=$1
  shift
  if [[ $driver == corvel ]]; then
    local command
    command="$(sq "$corvel") --url $(sq "$url") -l $(sq "$lib")"
    ((n > 0)) && command+=" --jobs $n"
    printf '%s %s' "$command" "$*"
  else
    local names
    names=$(printf '"%s", ' "$@")
    local expression="install.packages(c(${names%, }), repos = \"$url\", lib = \"$lib\""
    ((n > 0)) && expression+=", Ncpus = $n"
    printf 'Rscript -e %s' "$(sq "$expression)")"
  fi
}

# A command line run with MAKEFLAGS=-jN in its environment (hyperfine -N runs no shell).
with_makeflags() {
  printf 'env MAKEFLAGS=-j%s %s' "$jobs" "$1"
}

# Times NAME_A=COMMAND and NAME_B=COMMAND, each on an empty library, and reports how many
# times faster B is than A. hyperfine stops at a run that fails; the last run's library is
# checked for every package of the set as well.
# Usage: measure LABEL PACKAGE... -- NAME_A=COMMAND NAME_B=COMMAND
measure() {
  local label=$1
  shift
  local packages=()
  while [[ $1 != -- ]]; do packages+=("$1"); shift; done
  shift
  compare "$work/$label" "$rounds" 0 1 "$@" -- --prepare "sh $(sq "$work/reset-library")" ||
    { echo "bench_jobs: a run of $label failed" >&2; exit 1; }
  local package
  for package in "${packages[@]}"; do
    [[ -f $lib/$package/DESCRIPTION ]] || { echo "bench_jobs: $label left no $package" >&2; exit 1; }
  done
  mapfile -t files < <(exports "$work/$label" "$rounds")
  "$python" "$bench_dir/bench_core.py" speedup --summary "$summary" --label "$label" \
    --slow "${1%%=*}" --fast "${2%%=*}" "${files[@]}"
}

echo "== machine"
echo "cores: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg); N = $jobs; $rounds rounds"
echo "driver: $driver; repository: $url ($repo)"
[[ $driver == corvel ]] && "$corvel" --version
R --version | head -n1

if [[ $parts == *" deep "* ]]; then
  echo
  echo "== deep: ${JOBS_DEEP[*]}"
  measure deep "${JOBS_DEEP[@]}" -- "serial=$(install_command 0 tibble)" "jobs=$(install_command "$jobs" tibble)"
fi
if [[ $parts == *" wide "* ]]; then
  echo
  echo "== wide: ${JOBS_WIDE[*]}"
  measure wide "${JOBS_WIDE[@]}" -- "serial=$(install_command 0 "${JOBS_WIDE[@]}")" \
    "jobs=$(install_command "$jobs" "${JOBS_WIDE[@]}")"
fi
if [[ $parts == *" large "* ]]; then
  for package in "${large[@]}"; do
    echo
    echo "== large: $package, MAKEFLAGS=-j$jobs against none"
    command=$(install_command 0 "$package")
    measure "large-$package" "$package" -- "plain=$command" "makeflags=$(with_makeflags "$command")"
  done
fi
if [[ $parts == *" over "* ]]; then
  echo
  echo "== over: wide set with --jobs $jobs, MAKEFLAGS=-j$jobs added against none"
  command=$(install_command "$jobs" "${JOBS_WIDE[@]}")
  measure over "${JOBS_WIDE[@]}" -- "jobs=$command" "jobs+makeflags=$(with_makeflags "$command")"
fi

echo
echo "== summary ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
cat "$summary"
