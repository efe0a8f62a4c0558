#!/usr/bin/env bash
# Installs what is missing, builds in release mode and runs every benchmark. The figures
# also go to build-bench/bench.json.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNETREL_SANITIZE=OFF \
  -DNETREL_BENCH=ON -DNETREL_TESTS=OFF -DNETREL_WINDOW=OFF -DNETREL_CLI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target netrel_bench
"$build/bench/netrel_bench" --benchmark_out="$build/bench.json" --benchmark_out_format=json "$@"
