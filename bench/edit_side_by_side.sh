#!/usr/bin/env bash
# The whole typical edit against LHa for UNIX packing the module alone: `pakex T.BIN /oem0
# OEM.ROM` adds a 64 KB module (x86 code) to a 2 Mbit sample image, with the image written
# durably (temporary file, fsync, rename), while `lha aq` only packs the same 64 KB;
# `pakex-lzh pack` of the module, timed with them, shows what the edit costs beyond packing.
# All are held to one processor and timed in alternating rounds; the image is put back before every
# run of pakex and LHa's archive removed before every run of LHa. Also prints the peak
# resident size and the page faults of each, and those of `pakex-lzh pack` on the ~5 MB input.
# Target: the edit at least as fast (1.0x).
#
#   bench/edit_side_by_side.sh [ROUNDS]      (default 5; BENCH_CPU=N picks the processor)
# BENCH_DIR=DIR runs the edit there instead of under build-encode-bench/ (the fsync and the
# renames cost what that file system makes them cost: on a disk shared with busy builds they
# can take most of the edit, on tmpfs nothing).
# Needs hyperfine (tools/install-deps.sh --bench) and LHa for UNIX from ../shared/peers/
# (or PAKEX_PEERS); says what is missing and exits 0 without them. Not run in CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
# shellcheck source=bench/inputs.sh
source "$root/bench/inputs.sh"
require_hyperfine_and_lha_unix "$root"
lha=$LHA_UNIX

build_tools "$root" pakex pakex-lzh make-sample-image
bin="$root/build-encode-bench"
input=$(five_mb_input "$root")
work="${BENCH_DIR:-$bin/edit}"
mkdir -p "$work"
cd "$work"
make_edit_files "$bin" "$input"
cp T0.BIN T.BIN
"$bin/pakex" T.BIN /oem0 OEM.ROM >/dev/null 2>&1 || { echo "the edit itself failed" >&2; exit 1; }
cmp -s T0.BIN T.BIN && { echo "the edit left the image unchanged" >&2; exit 1; }
cpu=$(pick_cpu)
echo "processor $cpu; image $(stat -c %s T0.BIN) bytes, module $(stat -c %s OEM.ROM) bytes"

export BENCH_PIN="taskset -c $cpu"
interleaved "$rounds" 20 "$work/edit.json" \
    "pakex edit" "cp T0.BIN T.BIN" "$bin/pakex T.BIN /oem0 OEM.ROM" \
    "lha-unix pack" "rm -f l.lzh" "$lha aq l.lzh OEM.ROM" \
    "pakex-lzh pack" "rm -f p.lzh" "$bin/pakex-lzh pack OEM.ROM p.lzh"

if [ -x /usr/bin/time ]; then
    figures() { /usr/bin/time -o figures.txt -f "%M KB peak resident, %R page faults" "$@" >/dev/null 2>&1; cat figures.txt; }
    cp T0.BIN T.BIN
    rm -f l.lzh five.lzh
    echo "pakex edit: $(figures "$bin/pakex" T.BIN /oem0 OEM.ROM)"
    echo "lha-unix pack: $(figures "$lha" aq l.lzh OEM.ROM)"
    echo "pakex-lzh pack of the 5 MB input: $(figures "$bin/pakex-lzh" pack "$input" five.lzh)"
    rm -f five.lzh
else
    echo "no /usr/bin/time (Debian's time): peak resident sizes not measured"
fi
