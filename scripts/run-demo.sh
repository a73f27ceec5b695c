#!/usr/bin/env bash
# Builds the plug-in file, plinth-render and the demo instrument (its samples and piece
# are synthesised by the build), then renders the piece into demo.wav at the repository
# root through the plug-in, as a host would, and prints the render's summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 4)" --target plinth plinth-render plinth_demo_assets >/dev/null
"$build/bin/plinth-render" "$build/demo/plinth-demo.sfz" --midi "$build/demo/demo.mid" --out "$root/demo.wav"
echo "listen: $root/demo.wav"
