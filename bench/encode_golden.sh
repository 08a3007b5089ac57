#!/usr/bin/env bash
# Keeps the encoder's output fixed while it is tuned: packs the input set of encode-golden (the
# test corpus, lengths around every window boundary up to 70000 bytes, and the ~5 MB input of
# encode_side_by_side.sh) and records or compares the SHA-256 of every archive. The sums live
# under build-golden/, never in git.
#
#   bench/encode_golden.sh record    take the current encoder's archives as the reference
#   bench/encode_golden.sh check     compare (exit 1 on any difference)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-check}
state="$root/build-golden"
mkdir -p "$state"

cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DPAKEX_TESTS=OFF -DPAKEX_BENCH=ON >/dev/null
cmake --build "$root/build-bench" -j8 --target encode-golden pakex-lzh >/dev/null

input="$root/build-encode-bench/data/input.bin"
if [ ! -f "$input" ]; then
    echo "no $input: run bench/encode_side_by_side.sh once to make it" >&2
    exit 2
fi

out="$state/archives"
rm -rf "$out"
mkdir -p "$out"
"$root/build-bench/encode-golden" "$out" "$input" >/dev/null
# The stand-alone tool as well: a fresh process per member.
(cd "$out" && "$root/build-bench/pakex-lzh" pack "$input" tool-bench.lzh IN.BIN 4080:0 >/dev/null 2>&1)
(cd "$out" && sha256sum -- *.lzh) > "$state/current.sha256"
count=$(wc -l < "$state/current.sha256")

case "$mode" in
record)
    cp "$state/current.sha256" "$state/golden.sha256"
    echo "recorded $count archives"
    ;;
check)
    if diff -q "$state/golden.sha256" "$state/current.sha256" >/dev/null; then
        echo "all $count archives identical to the reference"
    else
        diff "$state/golden.sha256" "$state/current.sha256" | head -20
        echo "ARCHIVES DIFFER" >&2
        exit 1
    fi
    ;;
*)
    echo "usage: $0 record|check" >&2
    exit 2
    ;;
esac
