#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz/ and runs each for a while.
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_TARGETS  names to run, e.g. "plugin unicode" (default: every target built)
#   FUZZ_JOBS     parallel fuzzing processes per target (default 1)
# Inputs are capped at 4 KiB, those of sfz_parser at 256 KiB: faults of size (memory or
# time out of proportion to a file) show only in large files.
# Each target starts from its committed corpus fuzz/corpus/<name>/ and grows a working
# corpus in build-fuzz/corpus/<name>/; crashes land in build-fuzz/crashes/<name>/.
# The exit status is non-zero when any target found a new crash (or timeout, or
# out-of-memory input) in this run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
cc=${FUZZ_CC:-clang}
cxx=${FUZZ_CXX:-clang++}
command -v "$cxx" >/dev/null || { echo "run-fuzz: $cxx not found (scripts/setup-deps.sh fuzz installs it)" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLINTH_SANITIZE=address,undefined \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DPLINTH_BUILD_FUZZ=ON -DPLINTH_FUZZ_LIBFUZZER=ON -DPLINTH_BUILD_TESTS=OFF -DPLINTH_BUILD_BENCH=OFF >/dev/null

# Every fuzz_<name> target the build configured.
all=($(cmake --build "$build" --target help | grep -oE '(^|[ .])fuzz_[a-z0-9_]+' | sed -E 's/^[ .]*fuzz_//' | sort -u))
targets=(${FUZZ_TARGETS:-${all[@]}})
[[ ${#targets[@]} -gt 0 ]] || { echo "run-fuzz: no fuzz target is configured yet" >&2; exit 1; }
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 4)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp}"
status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"; crashes="$build/crashes/$t"
  mkdir -p "$work" "$crashes"
  before=$(ls "$crashes")
  echo "=== fuzz_$t for ${seconds}s"
  max_len=4096
  [[ $t == sfz_parser ]] && max_len=262144
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len="$max_len"
        -artifact_prefix="$crashes/" -print_final_stats=1)
  [[ -f "$root/fuzz/$t.dict" ]] && args+=(-dict="$root/fuzz/$t.dict")
  [[ "$jobs" -gt 1 ]] && args+=(-fork="$jobs" -ignore_crashes=1)
  if ! (cd "$build" && "$build/bin/fuzz_$t" "${args[@]}" "$work" "$root/fuzz/corpus/$t" \
          2>&1 | tee "$build/fuzz_$t.log" | grep -E 'stat::|ERROR|SUMMARY|Done|INFO: seed' ); then
    :
  fi
  found=$(comm -13 <(echo "$before") <(ls "$crashes") | sed '/^$/d' | wc -l)
  if [[ "$found" -gt 0 ]]; then
    echo "fuzz_$t: $found new crash, timeout or out-of-memory input(s) in $crashes"; status=1
  fi
done
exit $status
