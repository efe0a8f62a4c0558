#!/usr/bin/env bash
# Starts netrel under a virtual X server, clicks Calculate and captures the window to
# docs/window.png.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --screenshot

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNETREL_SANITIZE=OFF \
  -DNETREL_WINDOW=ON -DNETREL_CLI=ON -DNETREL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target netrel

capture() {
  "$build/netrel" &
  local app=$!
  local window
  window=$(xdotool search --sync --onlyvisible --name '^Reliability$' | head -n 1)
  sleep 1
  # Calculate sits at 232,456 and is 97 by 41 pixels.
  xdotool mousemove --window "$window" 280 476 click 1
  sleep 1
  mkdir -p docs
  import -window "$window" docs/window.png
  kill "$app"
}

if [[ "${1:-}" == "--inside" ]]; then
  capture
else
  # A decimal-comma locale shows the window as designed: "0,9" and "0,5".
  LC_ALL=de_DE.UTF-8 xvfb-run -a -s "-screen 0 1280x900x24" "$0" --inside
  echo "Wrote docs/window.png"
fi
