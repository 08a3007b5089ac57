#!/usr/bin/env bash
# The typical edit through both front ends of the edit interface: `pakex T.BIN /oem0 OEM.ROM`
# and `pakex-image add T.BIN oem0 OEM.ROM` add the same 64 KB module (x86 code) to a 2 Mbit
# sample image and write it durably; both leave the same image (checked first). Held to one
# processor, timed in alternating rounds; the image is put back before every run. Target:
# pakex-image no slower than pakex.
#
#   bench/edit_front_ends.sh [ROUNDS]      (default 5; BENCH_CPU=N picks the processor,
#                                          BENCH_DIR=DIR the directory, as edit_side_by_side.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
# shellcheck source=bench/inputs.sh
source "$root/bench/inputs.sh"
require_hyperfine

build_tools "$root" pakex pakex-image make-sample-image
bin="$root/build-encode-bench"
input=$(five_mb_input "$root")
work="${BENCH_DIR:-$bin/edit}"
mkdir -p "$work"
cd "$work"
make_edit_files "$bin" "$input"
cp T0.BIN T.BIN
"$bin/pakex" T.BIN /oem0 OEM.ROM >/dev/null 2>&1
cp T.BIN BY-PAKEX.BIN
cp T0.BIN T.BIN
"$bin/pakex-image" add T.BIN oem0 OEM.ROM >/dev/null
cmp -s T.BIN BY-PAKEX.BIN || { echo "the two front ends left different images" >&2; exit 1; }
cpu=$(pick_cpu)
echo "processor $cpu; image $(stat -c %s T0.BIN) bytes, module $(stat -c %s OEM.ROM) bytes; both give the same image"

export BENCH_PIN="taskset -c $cpu"
interleaved "$rounds" 20 "$work/front-ends.json" \
    "pakex /oem0" "cp T0.BIN T.BIN" "$bin/pakex T.BIN /oem0 OEM.ROM" \
    "pakex-image add" "cp T0.BIN T.BIN" "$bin/pakex-image add T.BIN oem0 OEM.ROM"
