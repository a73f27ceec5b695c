#!/usr/bin/env bash
# Runs one Windows program under wine for ctest (the cross build's emulator, see
# cmake/toolchains/mingw-w64-x86_64.cmake): headless, silent, in the build tree's prefix.
#
# Under load wine can fail to start a program at all: it then ends with a failure status
# before the program has written a single byte. Such a run is started again, at most
# twice, and says so on standard error. A program that wrote anything keeps its status, so
# a test that ran and failed stays failed.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
set -uo pipefail
prefix=$1; shift
export WINEDEBUG=-all WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml="
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  wine "$@" >"$out" 2>"$err"
  status=$?
  if [[ $status -eq 0 || -s "$out" || -s "$err" ]]; then
    break
  fi
  echo "wine-run: wine ended with status $status before $1 wrote anything (attempt $attempt)" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
