#!/usr/bin/env bash
# Makes the Debian package in a build directory (default build-release, from
# `cmake --preset release && cmake --build --preset release`) and checks it: lintian reports no
# error, and unpacked into a scratch directory (not installed on the system) every program
# answers --version and every man page renders without a warning.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}

rm -f "$build"/pakex_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/pakex_*.deb)
echo "lintian $deb:"
lintian --fail-on error --display-info "$deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
programs=$(dpkg-deb -c "$deb" | sed -n 's|.* \./usr/bin/\(.*\)$|\1|p')
[ -n "$programs" ] || { echo "no programs in $deb" >&2; exit 1; }
for program in $programs; do
    line=$("$root/usr/bin/$program" --version)
    [[ $line =~ ^$program\ [0-9] ]] || { echo "$program --version printed: $line" >&2; exit 1; }
    page="$root/usr/share/man/man1/$program.1.gz"
    [ -f "$page" ] || { echo "$program has no man page" >&2; exit 1; }
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
    echo "$line: runs, man page renders"
done
