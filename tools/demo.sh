#!/usr/bin/env bash
# Builds pakex, makes a sample 1 Mbit image and shows the tool's main job on it: the listing,
# adding a module, and the listing again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset default -DPAKEX_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target pakex make-sample-image
mkdir -p build/demo && cd build/demo
../make-sample-image sample.bin
../pakex sample.bin /d
printf '\n\n'
head -c 6000 ../pakex > OEM1.BIN
../pakex sample.bin /oem1 OEM1.BIN
printf '\n'
../pakex sample.bin /d
printf '\n'
# Extract the module again (the file name is typed at the prompt) and compare it.
echo OEM1.OUT | ../pakex sample.bin /oem1 extract
printf '\n'
cmp OEM1.BIN OEM1.OUT && echo "OEM1.OUT is byte-identical to OEM1.BIN"
