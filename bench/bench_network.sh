#!/usr/bin/env bash
# Measures installing a large tree of binary packages over a slow network: the top package of
# the tree that bench/binary_tree.py generates (100 packages, 76.5 MB by default), served by
# bench/slow_repo.py with a delay per request and a rate cap per connection, installed into an
# empty library by corvel and by the usual R ways. At each latency, one run of each way, their
# order rotating from one latency to the next; then corvel's second install, into another empty
# library with the server stopped, from what the first one kept. Each run is checked: every
# package of the tree must load from the library it went to.
# Usage: bench/bench_network.sh [CORVEL_BINARY]   (default: build/native/corvel)
# Environment: BENCH_NETWORK_PACKAGES (100), BENCH_NETWORK_SEED (1), BENCH_NETWORK_LATENCIES
# ("0 50 200", milliseconds per request), BENCH_NETWORK_RATE (20, MB/s per connection),
# BENCH_NETWORK_TOTAL_RATE (0, none: MB/s of all connections together, a user's link),
# BENCH_NETWORK_ARMS (all: corvel corvel-j2 install2r rscript cached), BENCH_NETWORK_TREE (where
# to write the tree; default a temporary folder), BENCH_NETWORK_INSTALL2R (littler's install2.r),
# BENCH_NETWORK_KEEP=1 keeps the work folder.
set -euo pipefail

# Not hyperfine (bench/common.sh): each run is followed by a check of what it installed, and the
# cached arm depends on what the corvel arm left behind.
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$bench_dir")

(($# <= 1)) || { echo "usage: $0 [CORVEL_BINARY]" >&2; exit 2; }
corvel=${1:-$source_dir/build/native/corvel}
[[ -x $corvel ]] || { echo "bench_network: no corvel binary at $corvel" >&2; exit 2; }
corvel=$(cd "$(dirname "$corvel")" && pwd)/$(basename "$corvel")
packages=${BENCH_NETWORK_PACKAGES:-100}
seed=${BENCH_NETWORK_SEED:-1}
read -r -a latencies <<<"${BENCH_NETWORK_LATENCIES:-0 50 200}"
rate=${BENCH_NETWORK_RATE:-20}
total_rate=${BENCH_NETWORK_TOTAL_RATE:-0}
read -r -a arms <<<"${BENCH_NETWORK_ARMS:-corvel corvel-j2 install2r rscript cached}"
# install2.r is an example script of Debian's r-cran-littler, run by littler's `r`.
install2r=${BENCH_NETWORK_INSTALL2R:-/usr/lib/R/site-library/littler/examples/install2.r}

for tool in python3 Rscript; do
  command -v "$tool" >/dev/null || { echo "bench_network: $tool is not installed" >&2; exit 2; }
done
python=$(command -v python3)
has_arm() { [[ " ${arms[*]} " == *" $1 "* ]]; }
for arm in "${arms[@]}"; do
  [[ " corvel corvel-j2 install2r rscript cached " == *" $arm "* ]] ||
    { echo "bench_network: no arm $arm (corvel corvel-j2 install2r rscript cached)" >&2; exit 2; }
done
if has_arm install2r && { [[ ! -f $install2r ]] || ! command -v r >/dev/null ||
  ! Rscript -e 'quit(status = !requireNamespace("docopt", quietly = TRUE))' >/dev/null 2>&1; }; then
  echo "bench_network: install2.r needs Debian's r-cran-littler and r-cran-docopt (apt-get install r-cran-littler r-cran-docopt)" >&2
  exit 2
fi
if has_arm cached && ! has_arm corvel; then
  echo "bench_network: the cached arm reuses what the corvel arm kept; name both in BENCH_NETWORK_ARMS" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvel-bench-network.XXXXXX")
server_pid=
stop_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
cleanup() {
  stop_server
  if [[ ${BENCH_NETWORK_KEEP:-} == 1 ]]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

tree=${BENCH_NETWORK_TREE:-$work/tree}
echo "== tree"
"$python" "$bench_dir/binary_tree.py" "$tree" --packages "$packages" --seed "$seed"
top=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["top"])' "$tree/tree.json")
mapfile -t names < <("$python" -c 'import json, sys; print("\n".join(json.load(open(sys.argv[1]))["tree"]))' "$tree/tree.json")

# The binary service's path for this system, which corvel --binary asks for; every arm uses it.
platform=$(CORVEL_BINARY_REPOSITORY=http://probe "$corvel" --binary --print xx |
  sed -n 's#.*http://probe/__linux__/\([a-z0-9.]*\)/latest.*#\1#p' | head -n 1)
[[ -n $platform ]] || { echo "bench_network: corvel builds no binary service URL for this system" >&2; exit 2; }

# R as a user would run it, with nothing installed beyond R itself: each arm gets a private home
# (R's and corvel's caches live under it), no user library and no site profile of the caller's.
unset MAKEFLAGS R_LIBS R_LIBS_USER R_LIBS_SITE R_PROFILE_USER R_ENVIRON_USER CORVEL_BINARY_REPOSITORY
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# Runs the rest of the command line with the arm's home ($work/home-ARM) and temporary folder.
in_home() {
  local arm=$1
  shift
  local home=$work/home-$arm
  mkdir -p "$home/tmp"
  env HOME="$home" TMPDIR="$home/tmp" XDG_CACHE_HOME="$home/.cache" R_USER_CACHE_DIR="$home/.cache/R" \
    R_LIBS_USER="$home/no-user-library" "$@"
}

# Starts the server at `latency` ms; sets server_pid, url and server_log.
start_server() {
  local latency=$1
  server_log=$work/requests-$latency.jsonl
  : >"$server_log"
  "$python" -u "$bench_dir/slow_repo.py" "$tree" --latency-ms "$latency" --rate-mbps "$rate" \
    --total-rate-mbps "$total_rate" --log "$server_log" \
    >"$work/server.out" 2>&1 &
  server_pid=$!
  url=
  for _ in $(seq 100); do
    url=$(head -n 1 "$work/server.out")
    [[ $url == http* ]] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ $url == http* ]] || { echo "bench_network: the server did not start:" >&2; cat "$work/server.out" >&2; exit 1; }
  url=${url%/}
}

# The command of `arm` installing into `lib` (words, one per line, for mapfile).
arm_command() {
  local arm=$1 lib=$2 repository=$url/__linux__/$platform/latest
  case $arm in
    corvel | cached) printf '%s\n' env "CORVEL_BINARY_REPOSITORY=$url" "$corvel" --binary -l "$lib" "$top" ;;
    corvel-j2) printf '%s\n' env "CORVEL_BINARY_REPOSITORY=$url" "$corvel" --binary -j 2 -l "$lib" "$top" ;;
    install2r) printf '%s\n' "$install2r" --error -n 2 -l "$lib" -r "$repository" "$top" ;;
    rscript)
      printf '%s\n' Rscript -e 'a <- commandArgs(TRUE); install.packages(a[1], repos = a[2], lib = a[3], Ncpus = 2)' \
        "$top" "$repository" "$lib"
      ;;
  esac
}

# Fails unless every package of the tree loads from `lib` and the top package reaches them all.
check_loads() {
  local lib=$1
  in_home check Rscript --vanilla -e "lib <- commandArgs(TRUE)[1]; top <- commandArgs(TRUE)[2]
pkgs <- commandArgs(TRUE)[-(1:2)]
.libPaths(lib)
here <- rownames(installed.packages(lib))
missing <- setdiff(pkgs, here)
if (length(missing)) stop('not installed: ', paste(missing, collapse = ' '))
for (p in pkgs) loadNamespace(p, lib.loc = lib)
reached <- get(paste0(top, '_value'), asNamespace(top))()
if (!setequal(reached, pkgs)) stop('the top package reaches ', length(reached), ' of ', length(pkgs))" \
    "$lib" "$top" "${names[@]}"
}

# What the server's log says of the requests from line `from` on: requests, connections,
# package files, the time from the first file's request to the last one's end, and the most
# files in flight at once.
traffic() {
  "$python" - "$server_log" "$1" <<'EOF'
import json, sys
lines = open(sys.argv[1]).read().splitlines()[int(sys.argv[2]):]
entries = [json.loads(line) for line in lines if line]
files = [e for e in entries if e["path"].endswith(".tar.gz")]
# A client may send its next request a fraction of a millisecond before the server's thread
# notes the end of the last answer: spans are shortened by SLACK, and at the same instant an
# end counts before a start.
SLACK = 0.002
events = sorted([(e["start"], 1) for e in files] + [(max(e["start"], e["end"] - SLACK), -1) for e in files])
peak = now = 0
for _, step in events:
    now += step
    peak = max(peak, now)
span = max(e["end"] for e in files) - min(e["start"] for e in files) if files else 0
print("%d requests on %d connections; %d package files, fetched over %.1f s, at most %d at once"
      % (len(entries), len({e["connection"] for e in entries}), len(files), span, peak))
EOF
}

results=$work/results.tsv
: >"$results"
# Runs `arm` once into a fresh library, checks it and records its wall time (or "failed").
run_arm() {
  local arm=$1 latency=$2 lib=$work/lib-$1 log=$work/$1-$2.log
  rm -rf "$lib" && mkdir "$lib"
  # A first install starts with nothing kept from earlier runs; the cached arm reuses the
  # corvel arm's home, and with it what that run kept.
  local home_arm=$arm
  if [[ $arm == cached ]]; then home_arm=corvel; else rm -rf "$work/home-$arm"; fi
  local command
  mapfile -t command < <(arm_command "$arm" "$lib")
  local from=0
  [[ -n $server_pid ]] && from=$(wc -l <"$server_log")
  local start end seconds status=0
  start=$(date +%s.%N)
  in_home "$home_arm" "${command[@]}" >"$log" 2>&1 || status=$?
  end=$(date +%s.%N)
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  if ((status != 0)); then
    echo "$arm at $latency ms: exit status $status after $seconds s; the end of its output:"
    tail -n 5 "$log" | sed 's/^/    /'
    seconds=failed
  elif ! check_loads "$lib" >"$log.check" 2>&1; then
    echo "$arm at $latency ms: installed in $seconds s, but the check failed:"
    tail -n 5 "$log.check" | sed 's/^/    /'
    seconds=failed
  else
    echo "$arm at $latency ms: $seconds s"
  fi
  if [[ -n $server_pid ]]; then echo "    $(traffic "$from")"; fi
  printf '%s\t%s\t%s\n' "$arm" "$latency" "$seconds" >>"$results"
}

echo
echo "== machine"
echo "cores: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$corvel" --version
R --version | head -n 1
link="no cap on all connections together"
[[ $total_rate == 0 ]] || link="$total_rate MB/s for all connections together"
echo "latencies: ${latencies[*]} ms per request; $rate MB/s per connection, $link; platform path $platform"

# One untimed install first, so that the first timed run does not pay for a cold disk cache
# and a first start of R.
echo
echo "== warm-up (not timed): Rscript at 0 ms"
start_server 0
run_arm rscript warm-up
stop_server
: >"$results"

download_arms=()
for arm in "${arms[@]}"; do [[ $arm == cached ]] || download_arms+=("$arm"); done
round=0
for latency in "${latencies[@]}"; do
  echo
  echo "== $latency ms per request"
  start_server "$latency"
  count=${#download_arms[@]}
  for ((i = 0; i < count; i++)); do
    run_arm "${download_arms[(i + round) % count]}" "$latency"
  done
  stop_server
  if has_arm cached; then run_arm cached "$latency"; fi
  round=$((round + 1))
done

echo
echo "== summary: wall seconds, $packages packages, $rate MB/s per connection, $link ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
"$python" - "$results" "${arms[@]}" -- "${latencies[@]}" <<'EOF'
import sys
arguments = sys.argv[2:]
split = arguments.index("--")
arms, latencies = arguments[:split], arguments[split + 1:]
times = {}
for line in open(sys.argv[1]):
    arm, latency, seconds = line.rstrip("\n").split("\t")
    times[(arm, latency)] = seconds
label = {
    "corvel": "`corvel --binary`",
    "corvel-j2": "`corvel --binary -j 2`",
    "install2r": "`install2.r -n 2`",
    "rscript": "`Rscript -e 'install.packages(…, Ncpus = 2)'`",
    "cached": "`corvel --binary`, second install, server stopped",
}
print("| way | " + " | ".join("%s ms" % latency for latency in latencies) + " |")
print("|---|" + "---:|" * len(latencies))
for arm in arms:
    print("| %s | %s |" % (label[arm], " | ".join(times.get((arm, latency), "–") for latency in latencies)))
EOF
if grep -q $'\tfailed$' "$results"; then echo "(failed: the run ended with an error or left packages that do not load)"; fi
