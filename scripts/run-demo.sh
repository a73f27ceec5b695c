#!/usr/bin/env bash
# Builds the plug-in file and reports where it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc 2>/dev/null || echo 4)" --target plinth
echo "built the plug-in file: $root/build/bin/plinth.so"
