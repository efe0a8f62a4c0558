#!/usr/bin/env bash
# Builds the Python module (Release, without sanitizers: it loads into a plain python3) and
# installs it into the user site-packages of Debian's python3 and of the python3 first on
# PATH, so that `python3 -c "import netrel"` works. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=build-python
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNETREL_PYTHON=ON \
  -DNETREL_WINDOW=OFF -DNETREL_CLI=OFF -DNETREL_TESTS=OFF -DNETREL_BENCH=OFF \
  -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build" -j "$(nproc)" --target netrel_python

module=$(ls "$build"/python/netrel*.so)
for python in /usr/bin/python3 "$(command -v python3)"; do
  site=$("$python" -m site --user-site)
  mkdir -p "$site"
  # The plot module, which draws the report's curve, goes beside the module that loads it.
  cp "$module" "$build/libnetrel_plot.so" "$site/"
done
