#!/usr/bin/env bash
# Builds and runs the whole suite: the plain build, then AddressSanitizer with
# UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer, then the
# plug-in on an installed sfizz (when pkg-config finds one), then the Windows build under wine.
# Every pass but the sfizz one builds our own engine, whatever is installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 4)
export CTEST_OUTPUT_ON_FAILURE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

build() { # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -DPLINTH_BUILD_TESTS=ON -DPLINTH_BUILD_FUZZ=ON -DPLINTH_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "$root/$dir" -j "$jobs"
}

step() { printf '\n=== %s\n' "$*"; }

step "plain build"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLINTH_ENGINE=BUNDLED
ctest --test-dir "$root/build" -j "$jobs" --timeout 600

step "AddressSanitizer + UndefinedBehaviorSanitizer"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DPLINTH_ENGINE=BUNDLED -DPLINTH_SANITIZE=address,undefined
ctest --test-dir "$root/build-asan" -j "$jobs" --timeout 900 -LE nosan

step "ThreadSanitizer (threaded tests)"
build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLINTH_ENGINE=BUNDLED -DPLINTH_SANITIZE=thread
if ctest --test-dir "$root/build-tsan" -N -L threaded | grep -q 'Total Tests: [1-9]'; then
  ctest --test-dir "$root/build-tsan" -j "$jobs" --timeout 900 -L threaded
else
  echo "no threaded tests yet"
fi

# The same plug-in, module and host tests on the real sfizz; the tests labelled `engine`
# assert our engine's own behaviour and are left out. The fidelity test compares this
# build's plug-in file with the plain build's, on our engine. Plain build only: sfizz itself
# is not instrumented, and the module's code is the same one the sanitizer passes check.
step "installed sfizz"
if pkg-config --exists sfizz 2>/dev/null; then
  build build-sfizz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLINTH_ENGINE=SYSTEM \
    -DPLINTH_FIDELITY_OUR_PLUGIN="$root/build/bin/plinth.so"
  ctest --test-dir "$root/build-sfizz" -j "$jobs" --timeout 600 -LE engine
else
  echo "no installed sfizz found (pkg-config sfizz): the sfizz pass does not run"
fi

if [[ -x "$root/scripts/run-windows-tests.sh" ]]; then
  step "Windows build under wine"
  "$root/scripts/run-windows-tests.sh"
fi
echo "all tests passed"
