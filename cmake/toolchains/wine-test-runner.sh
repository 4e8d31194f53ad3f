#!/bin/sh
# Runs one cross-built test program under wine, for ctest and for GoogleTest's discovery.
#   wine-test-runner.sh WINEPREFIX PROGRAM [ARGUMENT...]
#
# Wine's server, and the services that the first program starts with it, hold on to that
# program's output until the server quits, some seconds after the last program has ended; a
# test runner reading the output would wait that long after every test. So start them here,
# away from the test's output, and keep the server a while between tests. The first start
# in a new prefix also fills it, which takes a while.
WINEPREFIX=$1
shift
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
if [ ! -d "$WINEPREFIX" ]; then
  wine cmd /c exit </dev/null >/dev/null 2>&1
elif wineserver -p20 </dev/null >/dev/null 2>&1; then
  # A server of our own has just started (it fails when one is running already).
  wine cmd /c exit </dev/null >/dev/null 2>&1
fi
exec wine "$@"
