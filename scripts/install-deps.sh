#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need;
# with --screenshot also those that run the window on a virtual display and capture it,
# with --fuzz the clang compiler and its libFuzzer runtime.
# Only missing packages are installed, so a second run does nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  nlohmann-json3-dev libcli11-dev
  libigraph-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev
  libopenmpi-dev openmpi-bin
  pybind11-dev python3-dev python3-pytest python3-networkx python3-numpy
  python3-pip python3-venv python3-setuptools python3-wheel
  chromium chromium-driver python3-selenium python3-pil
)
if [[ "${1:-}" == "--screenshot" ]]; then
  packages+=(xvfb xauth xdotool imagemagick graphviz)
fi
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
