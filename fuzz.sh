#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for SECONDS (default 60) on its corpus in
# fuzz/corpus/<target>. New inputs that reach new code are merged into the corpus; a
# finding stops with the crashing input in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh --fuzz
seconds="${1:-60}"

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNETREL_FUZZ=ON -DNETREL_TESTS=OFF -DNETREL_WINDOW=OFF -DNETREL_CLI=OFF -DNETREL_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for binary in "$build"/fuzz/fuzz_*; do
  target="${binary##*/fuzz_}"
  corpus="fuzz/corpus/$target"
  found="$build/found-$target"
  mkdir -p "$corpus" "$found"
  echo "== $target: $seconds s"
  "$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$build/" -print_final_stats=1 "$found" "$corpus" 2>&1 | grep -E "stat::number_of_executed_units|Done|ERROR|SUMMARY" || true
  # Keep the corpus small: only inputs that add coverage go back into it.
  "$binary" -merge=1 "$corpus" "$found" >/dev/null 2>&1
  rm -rf "$found"
done
if ls "$build"/crash-* "$build"/timeout-* "$build"/oom-* >/dev/null 2>&1; then
  echo "findings in $build:" && ls "$build"/crash-* "$build"/timeout-* "$build"/oom-* 2>/dev/null
  exit 1
fi
