#!/usr/bin/env bash
# Cross-builds the plug-in and the test suites for 64-bit Windows (mingw-w64) and runs the
# Windows tests under wine: headless, silent, in a fresh prefix inside the build tree.
# Usage: scripts/run-windows-tests.sh [build dir, default build-win]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-win}
jobs=$(nproc 2>/dev/null || echo 4)
export CTEST_OUTPUT_ON_FAILURE=1

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineboot; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup-deps.sh installs it)" >&2; exit 1; }
done

cmake -S "$root" -B "$dir" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLINTH_ENGINE=BUNDLED -DPLINTH_BUILD_TESTS=ON -DPLINTH_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"

# The same settings as the tests' emulator (scripts/wine-run.sh): a fresh prefix, prepared
# once before any test runs, so parallel tests never race to create it. Its server stays up
# for the whole run (-p), so no test starts while it shuts down between two programs; it is
# stopped at the end.
export WINEDEBUG=-all WINEPREFIX="$dir/wineprefix" WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -k 2>/dev/null || true # a server left from an earlier run of this prefix
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true; wineserver -w || true' EXIT
wineboot -i >"$dir/wineboot.log" 2>&1 || { cat "$dir/wineboot.log" >&2; exit 1; }

status=0
if ctest --test-dir "$dir" -N -L wine | grep -q 'Total Tests: [1-9]'; then
  ctest --test-dir "$dir" -j "$jobs" --timeout 300 -L wine || status=$?
else
  echo "no Windows tests yet"
fi
exit "$status"
