#!/usr/bin/env bash
# Installs what building and testing pakex need, from Debian's packages, when run as root and a
# package is missing. Without root it only reports what is missing.
set -euo pipefail

build_packages=(cmake g++ make pkg-config nlohmann-json3-dev libpng-dev zlib1g-dev libimagequant-dev)
# seabios: real VGA BIOS images and a system BIOS for the optimising encoder's tests.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
               lhasa jlha-utils libarchive-tools p7zip-full librsvg2-bin iucode-tool seabios)
# The Windows build: the mingw-w64 cross compiler (posix threads) and wine to run its tests.
windows_packages=(g++-mingw-w64-x86-64-posix wine wine64)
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

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
    exit 0
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
