#!/usr/bin/env bash
# Our engine against an installed sfizz through the same plug-in path: the plug-in file and
# plinth-render in a Release build on each engine (build-bench/, build-bench-sfizz/), then
# bench/sfizz/compare.py. make bench runs it last; it runs alone too, and passes its
# arguments to compare.py (--runs N, --cases load,song,voices).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 4)
# The prebuilt sfizz beside the repository, as CI uses it, when no other is installed.
prebuilt="$root/../shared/third-party/sfizz-1.2.3/lib/pkgconfig"
if ! pkg-config --exists sfizz 2>/dev/null && [[ -d "$prebuilt" ]]; then
  export PKG_CONFIG_PATH="$prebuilt${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
fi
if ! pkg-config --exists sfizz 2>/dev/null; then
  echo "no installed sfizz found (pkg-config sfizz): no comparison with sfizz"
  exit 0
fi
# The same configuration of build-bench/ as run-bench.sh gives it.
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DPLINTH_ENGINE=BUNDLED \
  -DPLINTH_BUILD_TESTS=OFF -DPLINTH_BUILD_BENCH=ON >/dev/null
cmake -S "$root" -B "$root/build-bench-sfizz" -DCMAKE_BUILD_TYPE=Release -DPLINTH_ENGINE=SYSTEM \
  -DPLINTH_BUILD_TESTS=OFF -DPLINTH_BUILD_BENCH=OFF -DPLINTH_BUILD_FUZZ=OFF >/dev/null
for dir in build-bench build-bench-sfizz; do
  cmake --build "$root/$dir" -j "$jobs" --target plinth plinth-render >/dev/null
done
echo "=== our engine against sfizz $(pkg-config --modversion sfizz), CPU time through the plug-in"
python3 "$root/bench/sfizz/compare.py" --render "$root/build-bench/bin/plinth-render" \
  --ours "$root/build-bench/bin/plinth.so" --sfizz "$root/build-bench-sfizz/bin/plinth.so" "$@"
