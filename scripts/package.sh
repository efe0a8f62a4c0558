#!/usr/bin/env bash
# Builds the Debian package of the tool, the window and the Python module, with the tool's
# manual page: build-package/netrel_VERSION_ARCH.deb (sudo apt install ./that.deb). Installs
# what the build needs first; idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=build-package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNETREL_SANITIZE=OFF \
  -DNETREL_WINDOW=ON -DNETREL_CLI=ON -DNETREL_PYTHON=ON -DNETREL_TESTS=OFF -DNETREL_BENCH=OFF \
  -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build" -j "$(nproc)"
/usr/bin/python3 scripts/man-page.py "$build/netrel-cli" "$build/netrel-cli.1.gz"
rm -f "$build"/netrel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/netrel_*.deb
