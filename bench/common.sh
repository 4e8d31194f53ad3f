# Helpers shared by the benchmark scripts; they expect `hyperfine` to hold hyperfine's path.

# One word for hyperfine's shell-less command splitting (POSIX single quotes).
sq() {
  local s=${1//\'/\'\\\'\'}
  printf "'%s'" "$s"
}

# Runs the commands in rounds whose order rotates, so that a slow spell of a shared machine
# falls on every arm; writes one JSON export per round named <prefix>.<round>.json. Warm-up
# runs are made in the first round only: the rounds follow each other at once.
# Usage: compare PREFIX ROUNDS WARMUP RUNS NAME=COMMAND... [-- HYPERFINE_OPTION...]
compare() {
  local prefix=$1 rounds=$2 warmup=$3 runs=$4
  shift 4
  local arms=()
  while (($# > 0)) && [[ $1 != -- ]]; do
    arms+=("$1")
    shift
  done
  (($# > 0)) && shift
  local round i count=${#arms[@]}
  for ((round = 1; round <= rounds; round++)); do
    local order=()
    for ((i = 0; i < count; i++)); do
      local arm=${arms[(i + round - 1) % count]}
      order+=(-n "${arm%%=*}" "${arm#*=}")
    done
    echo "-- round $round of $rounds"
    "$hyperfine" -N --warmup "$((round == 1 ? warmup : 0))" --runs "$runs" "$@" \
      --export-json "$prefix.$round.json" "${order[@]}"
  done
}

exports() {
  local prefix=$1 rounds=$2 round
  for ((round = 1; round <= rounds; round++)); do printf '%s\n' "$prefix.$round.json"; done
}

# Serves folder DIR on a free port of 127.0.0.1 in the background, logging to $work/server.log;
# sets server_pid (for the caller's clean-up) and url. NAME prefixes the error message.
# Usage: serve_repository NAME DIR
serve_repository() {
  local name=$1 dir=$2 port=
  "$python" -u -m http.server --bind 127.0.0.1 --directory "$dir" 0 >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/^Serving HTTP on [^ ]* port \([0-9]*\).*/\1/p' "$work/server.log")
    [[ -n $port ]] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n $port ]] || { echo "$name: the repository did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
  url=http://127.0.0.1:$port/
}
