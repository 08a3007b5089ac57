#!/usr/bin/env bash
# Fetches Debian's source packages that a pin file names (lines "NAME VERSION", # comments) and
# unpacks each, with Debian's patches, into debian-sources/NAME-UPSTREAM, at the version pinned
# and no other:
#   bash tools/fetch-debian-sources.sh cmake/wasm-libraries.txt
# A tree of that version already there is kept. apt-get source needs deb-src entries: as root
# this adds the machine's own entries for its Debian release again as source entries, in files of
# their own (/etc/apt/sources.list.d/pakex-deb-src.*).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sources_dir="$here/../debian-sources"
export DEBIAN_FRONTEND=noninteractive

# The Debian version of the source tree DIR, from its changelog; empty when there is none.
tree_version() {
    [ -f "$1/debian/changelog" ] && dpkg-parsechangelog -l "$1/debian/changelog" -S Version
}

have_source_package() {
    apt-cache showsrc "$1" 2>/dev/null | grep -qx "Version: $2"
}

add_source_entries() {
    local release stanzas=/etc/apt/sources.list.d/pakex-deb-src.sources lines=/etc/apt/sources.list.d/pakex-deb-src.list
    [ -e "$stanzas" ] && return 0
    release=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "Adding deb-src entries for $release: $stanzas, $lines"
    # deb822 files: one stanza a paragraph; the binary stanzas of this release's suites, as source.
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$stanzas" ] || continue
        awk -v release="$release" '
            function ours(suites,   n, i, s) {
                n = split(suites, s, " ")
                for (i = 2; i <= n; i++) if (s[i] == release || index(s[i], release "-") == 1) return 1
                return 0
            }
            BEGIN { RS = ""; FS = "\n" }
            {
                binary = 0; wanted = 0
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^Types:/ && $i ~ / deb( |$)/) binary = 1
                    if ($i ~ /^Suites:/) wanted = ours($i)
                }
                if (!binary || !wanted) next
                for (i = 1; i <= NF; i++) print ($i ~ /^Types:/ ? "Types: deb-src" : $i)
                print ""
            }' "$f"
    done >"$stanzas"
    # One-line entries: "deb [OPTIONS] URI SUITE COMPONENT...".
    if [ -f /etc/apt/sources.list ]; then
        awk -v release="$release" '$1 == "deb" {
                s = $2 ~ /^\[/ ? 4 : 3
                if ($s == release || index($s, release "-") == 1) { $1 = "deb-src"; print }
            }' /etc/apt/sources.list >"$lines"
    fi
}

fetch() {
    local name=$1 version=$2 upstream tree
    upstream=${version#*:}
    tree="$sources_dir/$name-${upstream%-*}"
    [ "$(tree_version "$tree")" = "$version" ] && return 0
    if ! have_source_package "$name" "$version" && [ "$(id -u)" -eq 0 ]; then
        add_source_entries
        apt-get update -qq
    fi
    if ! have_source_package "$name" "$version"; then
        echo "fetch-debian-sources: Debian's source package $name $version cannot be had here: without root," \
             "run this as root (it adds deb-src entries); else Debian has replaced that version: pin the" \
             "one it has now" >&2
        exit 1
    fi
    echo "Fetching Debian's source package $name $version"
    rm -rf "$tree"
    # Run as root, apt cannot hand the download to its sandbox user in a directory of ours.
    (cd "$sources_dir" && apt-get source -qq -o APT::Sandbox::User=root "$name=$version" </dev/null >/dev/null)
    if [ "$(tree_version "$tree")" != "$version" ]; then
        echo "fetch-debian-sources: apt-get source did not unpack $name $version into $tree" >&2
        exit 1
    fi
}

mkdir -p "$sources_dir"
for pins in "$@"; do
    while read -r name version; do
        [ -n "$name" ] && [ "${name#\#}" = "$name" ] || continue
        fetch "$name" "$version"
    done <"$pins"
done
