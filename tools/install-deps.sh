#!/usr/bin/env bash
# Installs what building and testing pakex need, from Debian's packages, when run as root and a
# package is missing. Without root it only reports what is missing.
set -euo pipefail

build_packages=(cmake g++ make pkg-config nlohmann-json3-dev libpng-dev zlib1g-dev libimagequant-dev)
# seabios: real VGA BIOS images and a system BIOS for the optimising encoder's tests, and the VGA
# BIOS ROMs that the Windows download's test adds.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
               lhasa jlha-utils libarchive-tools p7zip-full librsvg2-bin iucode-tool seabios)
# The Windows build: the mingw-w64 cross compiler (posix threads), Debian's zlib for Windows, wine
# to run its tests, and dpkg-source to unpack the source packages of the Windows picture libraries
# (see fetch_windows_sources below). netpbm's pngtopam reads the pixels of the PNG pictures that
# the two builds write, to compare them.
windows_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev netpbm)
want=("${build_packages[@]}")
# The side-by-side benchmarks also need hyperfine (the peers are test packages already), and the
# packages the module set of bench/module_set.sh is made from.
bench_packages=(hyperfine seabios ipxe-qemu console-setup-linux)
# Making and checking the Debian package: dependencies computed by dpkg-shlibdeps (which finds
# the programs with file), lintian, and man to render the man pages. The tests check the package.
package_packages=(dpkg-dev file lintian man-db groff-base)
case "${1:-}" in
    --test) want+=("${test_packages[@]}" "${windows_packages[@]}" "${package_packages[@]}") ;;
    --bench) want+=("${test_packages[@]}" "${windows_packages[@]}" "${bench_packages[@]}") ;;
    --package) want+=("${package_packages[@]}") ;;
esac

export DEBIAN_FRONTEND=noninteractive
here=$(cd "$(dirname "$0")" && pwd)
sources_dir="$here/../debian-sources"
updated=0
update_package_lists() {
    [ "$updated" = 1 ] || apt-get update -qq
    updated=1
}

install_missing_packages() {
    local missing=() p
    for p in "${want[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
        return 0
    fi
    echo "Installing: ${missing[*]}"
    update_package_lists
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The Debian version of the source tree DIR, from its changelog; empty when there is none.
tree_version() {
    [ -f "$1/debian/changelog" ] && dpkg-parsechangelog -l "$1/debian/changelog" -S Version
}

# apt-get source needs deb-src entries: the machine's own entries for this Debian release (its
# suites RELEASE and RELEASE-*), again as source entries, in files of their own.
add_source_entries() {
    local release stanzas=/etc/apt/sources.list.d/pakex-deb-src.sources lines=/etc/apt/sources.list.d/pakex-deb-src.list
    [ -e "$stanzas" ] && return 0
    release=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "Adding deb-src entries for $release: $stanzas, $lines"
    # deb822 files: one stanza a paragraph.
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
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
    updated=0
}

have_source_package() {
    apt-cache showsrc "$1" 2>/dev/null | grep -qx "Version: $2"
}

# The source packages of cmake/windows-libraries.txt, each unpacked (with Debian's patches) into
# debian-sources/NAME-UPSTREAM, at the version pinned there and no other.
fetch_windows_sources() {
    local pins name version upstream tree
    mapfile -t pins < <(grep -v '^#' "$here/../cmake/windows-libraries.txt")
    mkdir -p "$sources_dir"
    for pin in "${pins[@]}"; do
        read -r name version <<<"$pin"
        upstream=${version#*:}
        tree="$sources_dir/$name-${upstream%-*}"
        [ "$(tree_version "$tree")" = "$version" ] && continue
        if ! have_source_package "$name" "$version" && [ "$(id -u)" -eq 0 ]; then
            add_source_entries
            apt-get update -qq
            updated=1
        fi
        if ! have_source_package "$name" "$version"; then
            echo "install-deps: Debian's source package $name $version cannot be had here: without root," \
                 "run this as root (it adds deb-src entries); else Debian has replaced that version:" \
                 "pin the one it has now in cmake/windows-libraries.txt" >&2
            [ "$(id -u)" -ne 0 ] && continue
            exit 1
        fi
        echo "Fetching Debian's source package $name $version"
        rm -rf "$tree"
        # Run as root, apt cannot hand the download to its sandbox user in a directory of ours.
        (cd "$sources_dir" && apt-get source -qq -o APT::Sandbox::User=root "$name=$version" </dev/null >/dev/null)
        if [ "$(tree_version "$tree")" != "$version" ]; then
            echo "install-deps: apt-get source did not unpack $name $version into $tree" >&2
            exit 1
        fi
    done
}

install_missing_packages
case "${1:-}" in
    --test|--bench) fetch_windows_sources ;;
esac
