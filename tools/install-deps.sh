#!/usr/bin/env bash
# Installs what building and testing pakex need, from Debian's packages, when run as root and a
# package is missing. Without root it only reports what is missing. With --test it also fetches
# the Debian source packages that the page's build and the Windows build compile
# (tools/fetch-debian-sources.sh) and the npm package the page's browser tests drive Chromium with.
set -euo pipefail

build_packages=(cmake g++ make pkg-config nlohmann-json3-dev libpng-dev zlib1g-dev libimagequant-dev)
# seabios: real VGA BIOS images and a system BIOS for the optimising encoder's tests, and the VGA
# BIOS ROMs that the Windows download's test adds.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
               lhasa jlha-utils libarchive-tools p7zip-full librsvg2-bin iucode-tool seabios)
# The Windows build: the mingw-w64 cross compiler (posix threads), Debian's zlib for Windows, wine
# to run its tests, and dpkg-source to unpack the source packages of its picture libraries (see
# cmake/windows-libraries.txt). netpbm's pngtopam reads the pixels of the PNG pictures that the
# Linux and the Windows build write, to compare them.
windows_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 dpkg-dev netpbm)
# The page: emscripten builds it (dpkg-dev unpacks the source packages of its picture libraries,
# see cmake/wasm-libraries.txt), Chromium runs its tests (driven by the npm package of
# tests/web/package-lock.json), seabios has the real VGA BIOS they add.
web_packages=(emscripten dpkg-dev chromium seabios)
want=("${build_packages[@]}")
# The side-by-side benchmarks also need hyperfine (the peers are test packages already), and the
# packages the module set of bench/module_set.sh is made from.
bench_packages=(hyperfine seabios ipxe-qemu console-setup-linux)
# Making and checking the Debian package: dependencies computed by dpkg-shlibdeps (which finds
# the programs with file), lintian, and man to render the man pages. The tests check the package.
package_packages=(dpkg-dev file lintian man-db groff-base)
case "${1:-}" in
    --test) want+=("${test_packages[@]}" "${windows_packages[@]}" "${package_packages[@]}" "${web_packages[@]}") ;;
    --bench) want+=("${test_packages[@]}" "${windows_packages[@]}" "${bench_packages[@]}") ;;
    --package) want+=("${package_packages[@]}") ;;
esac

# The page's tests need npm, which Debian's nodejs leaves to a package of its own.
if [ "${1:-}" = --test ] && ! command -v npm >/dev/null; then want+=(npm); fi

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ] && [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
elif [ ${#missing[@]} -ne 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The picture libraries' sources of the page and of the Windows build, and the browser tests' npm
# client as the lock file pins it.
if [ "${1:-}" = --test ]; then
    here=$(cd "$(dirname "$0")" && pwd)
    bash "$here/fetch-debian-sources.sh" "$here/../cmake/wasm-libraries.txt" "$here/../cmake/windows-libraries.txt" ||
        [ "$(id -u)" -ne 0 ]
    if command -v npm >/dev/null; then
        (cd "$here/../tests/web" && npm ci --no-audit --no-fund --loglevel=error </dev/null)
    fi
fi
