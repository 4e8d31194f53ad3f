#!/bin/sh
# Runs one cross-built test program under wine, for ctest and for GoogleTest's discovery.
#   wine-test-runner.sh WINEPREFIX PROGRAM [ARGUMENT...]
#
# Wine's server, and the services that the first program starts with it, hold on to that
# program's output until the server quits, some seconds after the last program has ended; a
# test runner reading the output would wait that long after every test. So start them here,
# away from the test's output, and keep the server a while between tests. The first start
# in a new prefix also fills it, which takes a while.
#
# A whole test run keeps one server instead (ctest's wine_server fixture, tests/CMakeLists.txt):
#   wine-test-runner.sh WINEPREFIX --start-server   a server that stays until stopped
#   wine-test-runner.sh WINEPREFIX --stop-server    stop it
# A server that quits between two programs can drop the next one's first connection ("wine
# client error ... Connection reset by peer").
WINEPREFIX=$1
shift
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
case "${1:-}" in
  --start-server)
    # A server left by an earlier program may be on its way out: end it, then start ours.
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    wineserver -p </dev/null >/dev/null 2>&1 || exit 1
    exec wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  --stop-server)
    wineserver -k </dev/null >/dev/null 2>&1
    exit 0
    ;;
esac
if [ ! -d "$WINEPREFIX" ]; then
  wine cmd /c exit </dev/null >/dev/null 2>&1
elif wineserver -p20 </dev/null >/dev/null 2>&1; then
  # A server of our own has just started (it fails when one is running already).
  wine cmd /c exit </dev/null >/dev/null 2>&1
fi
case " $* " in
  *" --gtest_"*) ;;
  *) exec wine "$@" ;;
esac
# A test program. Now and then, under load, wine fails to start one: it ends at once with a
# non-zero status and has printed nothing on standard output, sometimes "wine client error:0:
# recvmsg: Connection reset by peer" on standard error. A GoogleTest program that runs prints
# its header first, so a run that printed nothing never reached the tests: start it again then,
# at most twice, saying so. Its output is passed on once it has ended.
out_file=$(mktemp "${TMPDIR:-/tmp}/wine-test-runner.XXXXXX") || exit 1
err_file=$(mktemp "${TMPDIR:-/tmp}/wine-test-runner.XXXXXX") || exit 1
trap 'rm -f "$out_file" "$err_file"' EXIT
tries=1
while :; do
  wine "$@" >"$out_file" 2>"$err_file"
  status=$?
  cat "$out_file"
  cat "$err_file" >&2
  if [ "$status" -eq 0 ] || [ "$tries" -ge 3 ] || [ -s "$out_file" ]; then
    exit "$status"
  fi
  tries=$((tries + 1))
  echo "wine-test-runner: the program ended with status $status before it printed anything; starting it again (try $tries of 3)" >&2
done
