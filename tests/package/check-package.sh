#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh built: its files, that apt can resolve its
# dependencies here, and that the tool (with its modules), the window's program and the Python
# module run from a scratch root where it is unpacked.
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=$(ls build-package/netrel_*.deb)
fail() { echo "check-package: $*" >&2; exit 1; }

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/netrel-cli ./usr/bin/netrel ./usr/lib/netrel/libnetrel_plot.so \
            ./usr/lib/netrel/libnetrel_mpi.so ./usr/share/man/man1/netrel-cli.1.gz; do
  grep -qx -- "$file" <<<"$contents" || fail "$file is not in $deb"
done
grep -q '^./usr/lib/python3/dist-packages/netrel\..*\.so$' <<<"$contents" ||
  fail "the Python module is not in $deb"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libqt6widgets6 <<<"$depends" || fail "no dependency on Qt in $deb"
apt-get install --simulate -qq "./$deb" >/dev/null || fail "apt cannot install $deb here"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
version=$(sed -n 's/.*NetrelVersion = "\(.*\)".*/\1/p' src/platform/Version.h)
[[ $("$root/usr/bin/netrel-cli" version) == *"$version"* ]] || fail "the tool is not $version"
printf '1 2\n2 3\n3 1\n' > "$root/tri.txt"
[[ $("$root/usr/bin/netrel-cli" reliability "$root/tri.txt" -p 0.9 -q) == 0.972 ]] ||
  fail "the installed tool gives a wrong R"
# The plot module, from lib/netrel.
QT_QPA_PLATFORM=offscreen "$root/usr/bin/netrel-cli" curve "$root/tri.txt" --points 3 \
  -o "$root/curve.svg" >/dev/null
grep -q '<svg' "$root/curve.svg" || fail "the installed tool drew no curve"
[[ $(PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
  'import netrel; print(netrel.__version__)') == "$version" ]] || fail "the Python module is not $version"
# The Python module's report, its curve drawn by the plot module it finds in lib/netrel.
QT_QPA_PLATFORM=offscreen PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
  "import netrel; netrel.report([(1, 2), (2, 3), (3, 1)], '$root/tri.html', p=0.9)"
grep -q '<figure>' "$root/tri.html" && ! grep -q 'The curve is not drawn' "$root/tri.html" ||
  fail "the installed Python module's report has no curve"
# Read whole first: grep -q leaves at its first match, and under pipefail the SIGPIPE that a
# still-writing zcat gets would fail the check.
manual=$(zcat "$root/usr/share/man/man1/netrel-cli.1.gz")
grep -q '^\.SS augment$' <<<"$manual" || fail "the manual page misses a command"
[[ -x "$root/usr/bin/netrel" ]] || fail "the window's program is not executable"
echo "check-package: $deb is whole and runs"
