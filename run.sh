#!/usr/bin/env bash
# Installs what is missing, builds the program and starts the window.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNETREL_SANITIZE=OFF \
  -DNETREL_WINDOW=ON -DNETREL_CLI=ON -DNETREL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): try 'xvfb-run -a ./run.sh', or use $build/netrel-cli." >&2
  exit 1
fi
exec "$build/netrel" "$@"
