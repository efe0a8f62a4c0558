#!/usr/bin/env bash
# pip's route to the Python module: `pip install --no-build-isolation --no-index .` in a virtual
# environment on Debian's python3 that sees its setuptools and wheel (nothing is downloaded),
# then the module imports there with the tool's version.
set -euo pipefail
cd "$(dirname "$0")/../.."
venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$venv/env"
"$venv/env/bin/pip" install -q --no-build-isolation --no-index . >/dev/null
version=$(sed -n 's/.*NetrelVersion = "\(.*\)".*/\1/p' src/platform/Version.h)
installed=$(cd "$venv" && "$venv/env/bin/python" -c 'import netrel; print(netrel.__version__, netrel.__file__)')
[[ $installed == "$version $venv/env/"* ]] || { echo "check-pip: got '$installed'" >&2; exit 1; }
echo "check-pip: pip installed netrel $version into a virtual environment"
