#!/usr/bin/env bash
# Builds the benchmarks in an optimised build on our engine and runs each, then compares
# our engine with an installed sfizz (scripts/run-sfizz-bench.sh) when one is found.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DPLINTH_ENGINE=BUNDLED -DPLINTH_BUILD_TESTS=OFF -DPLINTH_BUILD_BENCH=ON >/dev/null
cmake --build "$root/build-bench" -j "$(nproc 2>/dev/null || echo 4)"
shopt -s nullglob
for b in "$root"/build-bench/bin/bench_*; do
  echo "=== $(basename "$b")"
  "$b"
done
"$root/scripts/run-sfizz-bench.sh"
