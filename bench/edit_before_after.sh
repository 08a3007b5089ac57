#!/usr/bin/env bash
# The typical edit, `pakex T.BIN /oem0 OEM.ROM` (a 64 KB module added to a 2 Mbit sample image,
# written durably), by pakex of an older commit against pakex as it now stands: both held to one
# processor and timed with hyperfine in alternating rounds, the image put back before every run.
# Also checks that both leave the very same image and "bios.rom", and prints the peak resident
# size and the page faults of each, and those of both pakex-lzh packing the ~5 MB input.
#
#   bench/edit_before_after.sh REV [ROUNDS]      (default 5; BENCH_CPU=N picks the processor)
# REV is built once in a temporary git worktree under build-before/ (its binary is kept there
# for the next run, keyed by the commit); the current tree is built in build-encode-bench.
# BENCH_DIR=DIR runs the edits there (tmpfs leaves out the cost of the fsync). Needs hyperfine
# (tools/install-deps.sh --bench); says what is missing and exits 0 without it. Not run in CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
    echo "usage: $0 REV [ROUNDS]" >&2
    exit 2
fi
rev=$1
rounds=${2:-5}
# shellcheck source=bench/inputs.sh
source "$root/bench/inputs.sh"
require_hyperfine

commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")
short=${commit:0:12}
before="$root/build-before/$short"
old_pakex="$before/pakex"
old_lzh="$before/pakex-lzh"
if [ ! -x "$old_pakex" ] || [ ! -x "$old_lzh" ]; then
    mkdir -p "$root/build-before"
    source_dir="$before.src"
    rm -rf "$source_dir" "$before.build"
    git -C "$root" worktree add --detach "$source_dir" "$commit" >/dev/null 2>&1
    # The worktree exists only while the build runs.
    trap 'git -C "$root" worktree remove --force "$source_dir" >/dev/null 2>&1 || true' EXIT
    echo "building pakex and pakex-lzh of $short (once) ..."
    cmake -S "$source_dir" -B "$before.build" -DCMAKE_BUILD_TYPE=Release -DPAKEX_TESTS=OFF -DPAKEX_BENCH=OFF >/dev/null
    cmake --build "$before.build" -j"${BENCH_JOBS:-6}" --target pakex pakex-lzh >/dev/null
    mkdir -p "$before"
    cp "$before.build/pakex" "$before.build/pakex-lzh" "$before/"
    rm -rf "$before.build"
    git -C "$root" worktree remove --force "$source_dir" >/dev/null 2>&1
    trap - EXIT
fi

build_tools "$root" pakex pakex-lzh make-sample-image
bin="$root/build-encode-bench"
input=$(five_mb_input "$root")
work="${BENCH_DIR:-$bin/edit-before-after}"
mkdir -p "$work/old" "$work/new"
cd "$work"
make_edit_files "$bin" "$input"

# One edit by each, in a directory of its own, and the images and packed modules compared.
for side in old new; do
    exe=$old_pakex
    [ "$side" = new ] && exe="$bin/pakex"
    cp T0.BIN OEM.ROM "$side/"
    cp T0.BIN "$side/T.BIN"
    (cd "$side" && "$exe" T.BIN /oem0 OEM.ROM >out.txt 2>&1) || { echo "the edit by the $side pakex failed" >&2; exit 1; }
done
cmp -s T0.BIN new/T.BIN && { echo "the edit left the image unchanged" >&2; exit 1; }
for file in T.BIN bios.rom out.txt; do
    if cmp -s "old/$file" "new/$file"; then echo "$file: the same from both"; else echo "$file: DIFFERS between $short and now"; fi
done

cpu=$(pick_cpu)
echo "processor $cpu; image $(stat -c %s T0.BIN) bytes, module $(stat -c %s OEM.ROM) bytes; $short against now"
export BENCH_PIN="taskset -c $cpu"
# One directory, an image each: the runs take turns, so neither meets the other's files midway.
interleaved "$rounds" 20 "$work/before_after.json" \
    "pakex now" "cp T0.BIN N.BIN" "$bin/pakex N.BIN /oem0 OEM.ROM" \
    "pakex $short" "cp T0.BIN O.BIN" "$old_pakex O.BIN /oem0 OEM.ROM"

if [ -x /usr/bin/time ]; then
    figures() { /usr/bin/time -o figures.txt -f "%M KB peak resident, %R page faults" "$@" >/dev/null 2>&1; cat figures.txt; }
    cp T0.BIN N.BIN
    cp T0.BIN O.BIN
    echo "pakex now: $(figures "$bin/pakex" N.BIN /oem0 OEM.ROM)"
    echo "pakex $short: $(figures "$old_pakex" O.BIN /oem0 OEM.ROM)"
    echo "pakex-lzh pack of the 5 MB input, now: $(figures "$bin/pakex-lzh" pack "$input" five.lzh)"
    echo "pakex-lzh pack of the 5 MB input, $short: $(figures "$old_lzh" pack "$input" five-old.lzh)"
    cmp -s five.lzh five-old.lzh || echo "the 5 MB archives of $short and now differ"
    rm -f five.lzh five-old.lzh
else
    echo "no /usr/bin/time (Debian's time): peak resident sizes not measured"
fi
