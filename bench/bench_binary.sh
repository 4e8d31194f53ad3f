#!/usr/bin/env bash
# Measures what installing Linux binaries gains over compiling: the deep set (tibble and the ten
# packages it needs) installed through corvel into an empty library from the source packages,
# against from binary builds of the very same versions, interleaved.
# The binaries are made here once, with `R CMD INSTALL --build` (install.packages with
# INSTALL_opts = "--build"), and kept in REPOSITORY_DIR/binary/src/contrib under the source
# packages' file names, as a binary service serves them. The repository comes from
# bench/cran_from_debian.sh and is served on 127.0.0.1 only: sources at /, binaries at /binary/.
# Usage: bench/bench_binary.sh REPOSITORY_DIR [CORVEL_BINARY]   (default: build/native/corvel)
# BENCH_BINARY_ROUNDS (default 3) is the number of rounds, one run of each arm per round; 0
# only builds the binaries and checks that the binary arm installs them.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$bench_dir")
# shellcheck source=bench/common.sh
source "$bench_dir/common.sh"
# shellcheck source=bench/jobs_sets.sh
source "$bench_dir/jobs_sets.sh"

(($# >= 1)) || { echo "usage: $0 REPOSITORY_DIR [CORVEL_BINARY]" >&2; exit 2; }
repo=$(cd "$1" && pwd)
[[ -f $repo/src/contrib/PACKAGES ]] || { echo "bench_binary: no repository at $repo (see cran_from_debian.sh)" >&2; exit 2; }
corvel=${2:-$source_dir/build/native/corvel}
corvel=$(cd "$(dirname "$corvel")" && pwd)/$(basename "$corvel")
rounds=${BENCH_BINARY_ROUNDS:-3}

tools=(python3 Rscript)
((rounds > 0)) && tools+=(hyperfine)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "bench_binary: $tool is not installed" >&2; exit 2; }
done
hyperfine=$(command -v hyperfine || true)
python=$(command -v python3)
[[ -x $corvel ]] || { echo "bench_binary: no corvel binary at $corvel" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/corvel-bench-binary.XXXXXX")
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

# R as a user would run it, but with nothing installed beyond R itself and remotes: a private
# home, no user library, and no site profile that could pick another repository.
mkdir -p "$work/home" "$work/tmp"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME=$work/home TMPDIR=$work/tmp R_LIBS_USER=$work/no-user-library
unset MAKEFLAGS

# The binary builds, once per repository: every package of the set installed from the local
# sources with --build, which leaves <package>_<version>_R_<platform>.tar.gz in the working folder.
binary_contrib=$repo/binary/src/contrib
have_binaries() {
  [[ -f $binary_contrib/PACKAGES ]] || return 1
  local package
  for package in "${JOBS_DEEP[@]}"; do
    grep -qx "Package: $package" "$binary_contrib/PACKAGES" || return 1
  done
}
if ! have_binaries; then
  echo "== building binaries of ${JOBS_DEEP[*]}"
  mkdir -p "$binary_contrib" "$work/build/lib"
  names=$(printf '"%s", ' "${JOBS_DEEP[@]}")
  (cd "$work/build" && Rscript -e "install.packages(c(${names%, }), repos = \"file://$repo\", \
lib = \"$work/build/lib\", INSTALL_opts = \"--build\")") >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }
  for built in "$work"/build/*_R_*.tar.gz; do
    name=$(basename "$built")
    # Served under the source package's file name, as the binary service does.
    mv "$built" "$binary_contrib/${name%%_R_*}.tar.gz"
  done
  (cd "$binary_contrib" && Rscript -e 'invisible(tools::write_PACKAGES(".", type = "source"))')
  have_binaries || { echo "bench_binary: the binary builds are incomplete:" >&2; cat "$work/build.log" >&2; exit 1; }
fi

serve_repository bench_binary "$repo"

lib=$work/lib
printf '#!/bin/sh\nrm -rf %s && mkdir %s\n' "$(sq "$lib")" "$(sq "$lib")" >"$work/reset-library"
source_command="$(sq "$corvel") --url $(sq "$url") -l $(sq "$lib") tibble"
# The binary arm is corvel --binary against the same server, which serves the binary builds
# where the service serves this distribution's: under __linux__/<platform>/latest.
platform=$(CORVEL_BINARY_REPOSITORY=http://probe "$corvel" --binary --print xx | sed -n 's#.*http://probe/__linux__/\([a-z0-9]*\)/latest.*#\1#p' | head -n 1)
[[ -n $platform ]] || { echo "bench_binary: the binary service builds nothing for this system" >&2; exit 2; }
mkdir -p "$repo/__linux__/$platform"
ln -sfn ../../binary "$repo/__linux__/$platform/latest"
binary_command="env CORVEL_BINARY_REPOSITORY=$(sq "${url%/}") $(sq "$corvel") --binary -l $(sq "$lib") tibble"

echo "== machine"
echo "cores: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds"
echo "repository: $url ($repo)"
"$corvel" --version
R --version | head -n1

# Once outside the timing: the binary arm must install binaries, every one of them.
echo
# Runs `command` once into an empty library and fails unless every package of the set came as a
# binary; its output goes to `log`.
expect_binaries() {
  local command=$1 log=$2
  sh "$work/reset-library"
  eval "$command" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  local binaries
  binaries=$(grep -c 'installing \*binary\* package' "$log" || true)
  ((binaries == ${#JOBS_DEEP[@]})) ||
    { echo "bench_binary: $binaries of ${#JOBS_DEEP[@]} packages came as binaries:" >&2; cat "$log" >&2; exit 1; }
  echo "${#JOBS_DEEP[@]} binary installs"
}
echo "== check: the binary arm installs binaries"
expect_binaries "$binary_command" "$work/check.log"
# The same restore from an renv lockfile that records the repository's current versions: with
# --binary, every package must come as a binary, as corvel installs a recorded version that is
# the current one through install.packages.
lockfile=$work/renv.lock
(cd "$repo/src/contrib" && Rscript -e "p <- read.dcf('PACKAGES', c('Package', 'Version')); \
p <- p[p[, 'Package'] %in% c($(printf '"%s", ' "${JOBS_DEEP[@]}" | sed 's/, $//')), , drop = FALSE]; \
entries <- sprintf('\"%s\": {\"Package\": \"%s\", \"Version\": \"%s\", \"Source\": \"Repository\"}', \
p[, 1], p[, 1], p[, 2]); \
writeLines(c('{\"R\": {\"Version\": \"4.2.2\"}, \"Packages\": {', paste(entries, collapse = ', '), '}}'), \
'$lockfile')")
lock_source="$(sq "$corvel") --url $(sq "$url") -l $(sq "$lib") --lockfile $(sq "$lockfile")"
lock_binary="env CORVEL_BINARY_REPOSITORY=$(sq "${url%/}") $(sq "$corvel") --binary -l $(sq "$lib") --lockfile $(sq "$lockfile")"
echo
echo "== check: the lockfile's binary arm installs binaries"
expect_binaries "$lock_binary" "$work/lock-check.log"
((rounds > 0)) || exit 0

echo
echo "== deep: ${JOBS_DEEP[*]}, from sources against from binaries"
compare "$work/deep" "$rounds" 0 1 "source=$source_command" "binary=$binary_command" -- \
  --prepare "sh $(sq "$work/reset-library")" || { echo "bench_binary: a run failed" >&2; exit 1; }
for package in "${JOBS_DEEP[@]}"; do
  [[ -f $lib/$package/DESCRIPTION ]] || { echo "bench_binary: the last run left no $package" >&2; exit 1; }
done
mapfile -t files < <(exports "$work/deep" "$rounds")
"$python" "$bench_dir/bench_core.py" speedup --summary "$summary" --label deep --slow source --fast binary "${files[@]}"

echo
echo "== lockfile: ${JOBS_DEEP[*]} restored from sources against from binaries"
compare "$work/lock" "$rounds" 0 1 "source=$lock_source" "binary=$lock_binary" -- \
  --prepare "sh $(sq "$work/reset-library")" || { echo "bench_binary: a lockfile run failed" >&2; exit 1; }
mapfile -t files < <(exports "$work/lock" "$rounds")
"$python" "$bench_dir/bench_core.py" speedup --summary "$summary" --label lockfile --slow source --fast binary "${files[@]}"

echo
echo "== summary ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
cat "$summary"
