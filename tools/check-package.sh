#!/usr/bin/env bash
# Makes the Debian package in a build directory (default build-release, from
# `cmake --preset release && cmake --build --preset release`) and checks it: lintian reports no
# error, and unpacked into a scratch directory (not installed on the system) every program
# answers --version and every man page renders without a warning, and the page's module (when
# the package has the page) loads under Node.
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
# The page, where the package has it: its module loads under Node and opens an image.
web="$root/usr/share/pakex/web"
if [ -e "$web/index.html" ]; then
    node --input-type=module -e "
        const { load } = await import('$web/pakex.mjs');
        const image = (await load()).open(new Uint8Array(1024), 'tiny.bin');
        if (image.opened.refusal !== 'too_short') throw new Error('the module did not read the image');" ||
        { echo "the page's module in $deb does not load" >&2; exit 1; }
    echo "the page: $(du -b "$web/index.html" | cut -f1) bytes, its module loads"
fi
