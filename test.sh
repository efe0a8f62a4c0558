#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

build=build-asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNETREL_SANITIZE=ON \
  -DNETREL_WINDOW=ON -DNETREL_CLI=ON -DNETREL_TESTS=ON -DNETREL_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"

# The Python module: built without sanitizers (it loads into a plain python3), installed for
# the user, and tested with pytest against the tool built above.
./scripts/build-python.sh
NETREL_CLI="$PWD/$build/netrel-cli" PYTHONPATH="$PWD/build-python/python" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests

# Every example of the README and docs/, run as shown, with the tool built above.
NETREL_CLI="$PWD/$build/netrel-cli" PYTHONPATH="$PWD/build-python/python" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/docs

# pip's route to the same module, in a virtual environment, nothing downloaded.
./tests/package/check-pip.sh

# The report page in a real browser: headless Chromium (Debian's, driven by Selenium) loads
# a page the tool wrote, with no console error and every picture drawn.
NETREL_CLI="$PWD/$build/netrel-cli" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/browser

# The Debian package of the tool, the window and the Python module, checked unpacked into a
# scratch root.
./scripts/package.sh >/dev/null
./tests/package/check-package.sh
