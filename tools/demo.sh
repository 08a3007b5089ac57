#!/usr/bin/env bash
# Builds pakex, pakex-lzh and pakex-image, makes a sample 1 Mbit image and shows the three at work
# on it, each step with a caption: the listing, a check, adding a module and what that changed,
# extracting it again, the microcode, a map of the image, and the codec on its own. Everything is
# left in build/demo; the last line says where the image is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset default -DPAKEX_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target pakex pakex-lzh pakex-image make-sample-image
mkdir -p build/demo && cd build/demo

# A caption: in bold on a terminal, unless NO_COLOR is set.
if [ -t 1 ] && [ -z "${NO_COLOR+set}" ]; then bold=$'\033[1m' plain=$'\033[0m'; else bold='' plain=''; fi
step() {
    printf '\n%s== %s%s\n' "$bold" "$*" "$plain"
}

step "A sample image with a system BIOS, a few modules and free space (make-sample-image)"
../make-sample-image sample.bin

step "pakex lists its modules, the space report and the microcode table (/d)"
../pakex sample.bin /d

step "pakex-image checks every member's CRC, the chain, the checksum and the microcode"
../pakex-image verify sample.bin

step "pakex adds a file of 6000 bytes as the OEM1 module, packed by its LZH encoder"
head -c 6000 ../pakex >OEM1.BIN
cp sample.bin before.bin
../pakex sample.bin /oem1 OEM1.BIN

step "pakex-image names what the add changed (status 1: the images differ)"
../pakex-image diff before.bin sample.bin || [ $? -eq 1 ]

step "pakex extracts the module again, the file name typed at the prompt (OEM1.OUT)"
echo OEM1.OUT | ../pakex sample.bin /oem1 extract
printf '\n'
cmp OEM1.BIN OEM1.OUT && echo "OEM1.OUT is byte-identical to OEM1.BIN"

step "pakex-image lists the CPU microcode updates of the module and the boot block"
../pakex-image microcode sample.bin

step "pakex-image draws the image as an SVG picture"
../pakex-image map sample.bin sample.svg
echo "$PWD/sample.svg"

step "pakex-lzh packs the file on its own, as the module's one-member archive, and unpacks it"
../pakex-lzh pack OEM1.BIN OEM1.LZH
../pakex-lzh unpack OEM1.LZH OEM1.UNPACKED
cmp OEM1.BIN OEM1.UNPACKED && echo "OEM1.UNPACKED is byte-identical to OEM1.BIN"

step "Done"
echo "The image, with the OEM1 module added, is $PWD/sample.bin (before.bin beside it is the sample before the add)."
