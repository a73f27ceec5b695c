#!/usr/bin/env bash
# Builds the plug-in file, plinth-render and the demo instrument (its samples and piece
# are synthesised by the build), then renders the piece into demo.wav at the repository
# root through the plug-in, as a host would, and prints the render's summary.
# A new build folder is configured without tests, benchmarks and fuzz targets, which the
# demo does not need (make test turns the tests on in the same folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
options=()
[[ -f "$build/CMakeCache.txt" ]] || options=(-DPLINTH_BUILD_TESTS=OFF -DPLINTH_BUILD_BENCH=OFF -DPLINTH_BUILD_FUZZ=OFF)
echo "building the plug-in, plinth-render and the demo in $build (about 30 s the first time)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 4)" --target plinth plinth-render plinth_demo_assets >/dev/null
"$build/bin/plinth-render" "$build/demo/plinth-demo.sfz" --midi "$build/demo/demo.mid" --out "$root/demo.wav"
echo "listen: $root/demo.wav"
