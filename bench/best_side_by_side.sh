#!/usr/bin/env bash
# The optimising encoder against the standard one and LHa for UNIX (-lh5-) on the module set
# (bench/module_set.sh): the packed size of each input and of all of them, every --best archive
# decoded by pakex-lzh, lhasa, jlha, LHa for UNIX, bsdtar and 7z and compared with its input,
# and the time on one processor, per 64 KB of input, of one `pakex-lzh pack --best` process per
# input (hyperfine, alternating rounds with the standard encoder and LHa for UNIX).
# Targets: over the set at least 3 % smaller than both, no input larger than the standard
# encoder's; at most 50 ms per 64 KB.
#
#   bench/best_side_by_side.sh [ROUNDS]      (default 3; 0: sizes and decoders only)
# BENCH_CPU=N picks the processor. Needs hyperfine, the module set's packages and the peers
# (tools/install-deps.sh --bench; LHa for UNIX from ../shared/peers/ or PAKEX_PEERS); says
# what is missing and exits 0 without them. Not run in CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
# shellcheck source=bench/inputs.sh
source "$root/bench/inputs.sh"
# shellcheck source=bench/module_set.sh
source "$root/bench/module_set.sh"
require_hyperfine_and_lha_unix "$root"
lha=$LHA_UNIX
require_module_set_packages || exit 0
for tool in lhasa jlha bsdtar 7z; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (bash tools/install-deps.sh --bench); nothing measured" >&2; exit 0; }
done

build_tools "$root" pakex-lzh pakex-image make-sample-image
bin="$root/build-encode-bench"
set_dir=$(module_set "$root" "$bin")
work="$root/build-encode-bench/best"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
names=()
for f in "$set_dir"/*.bin; do
    n=$(basename "$f" .bin)
    names+=("$n")
    cp "$f" "$n.in"
done
cpu=$(pick_cpu)
echo "processor $cpu; ${#names[@]} inputs, $(cat ./*.in | wc -c) bytes"

for n in "${names[@]}"; do
    "$bin/pakex-lzh" pack "$n.in" "$n.std" >/dev/null 2>&1
    "$bin/pakex-lzh" pack --best "$n.in" "$n.best" >/dev/null 2>&1
    rm -f "$n.lha"
    "$lha" ao5q "$n.lha" "$n.in"
done

# Every --best archive through every decoder, each output compared with the input.
failed=0
for n in "${names[@]}"; do
    check() {  # check DECODER: the decoded bytes on standard input
        cmp -s - "$n.in" || { echo "$n.best: $1 does not give the input back" >&2; failed=1; }
    }
    "$bin/pakex-lzh" unpack "$n.best" out.bin && check pakex-lzh < out.bin
    lhasa pq "$n.best" | check lhasa
    rm -rf jlha && mkdir jlha && (cd jlha && jlha xq "../$n.best" >/dev/null 2>&1) && check jlha < "jlha/$n.in"
    "$lha" pq "$n.best" | check lha-unix
    bsdtar -xOf "$n.best" | check bsdtar
    7z e -so "$n.best" 2>/dev/null | check 7z
done
[ "$failed" = 0 ] && echo "every --best archive decodes to its input in pakex-lzh, lhasa, jlha, LHa for UNIX, bsdtar and 7z"

python3 - "${names[@]}" <<'PY'
import struct, sys

def packed(path):  # the member's data bytes (a level-1 compressed size counts its extended headers)
    b = open(path, "rb").read()
    size, level = struct.unpack_from("<I", b, 7)[0], b[20]
    if level == 1:
        at = 2 + b[0] - 2
        ext = struct.unpack_from("<H", b, at)[0]
        while ext:
            size -= ext
            at += ext
            ext = struct.unpack_from("<H", b, at - 2)[0]
    return size

rows, total = [], [0, 0, 0, 0]
print(f"{'input':24s} {'bytes':>8s} {'standard':>9s} {'best':>9s} {'lha-unix':>9s}  best/std  best/lha")
for n in sys.argv[1:]:
    size = len(open(n + ".in", "rb").read())
    s, b, l = packed(n + ".std"), packed(n + ".best"), packed(n + ".lha")
    for i, v in enumerate((size, s, b, l)):
        total[i] += v
    flag = "  LARGER" if b > s else ""
    print(f"{n:24s} {size:8d} {s:9d} {b:9d} {l:9d}  {100*(b/s-1):+6.2f}%  {100*(b/l-1):+6.2f}%{flag}")
size, s, b, l = total
print(f"{'total':24s} {size:8d} {s:9d} {b:9d} {l:9d}  {100*(b/s-1):+6.2f}%  {100*(b/l-1):+6.2f}%")
PY

[ "$rounds" = 0 ] && exit 0
loop() {  # loop COMMAND-WITH-$n: the command once for each input, in one shell
    echo "bash -c 'for n in ${names[*]}; do $1; done'"
}
export BENCH_PIN="taskset -c $cpu"
interleaved "$rounds" 3 "$work/times.json" \
    best "" "$(loop "$bin/pakex-lzh pack --best \$n.in t.lzh >/dev/null 2>&1")" \
    standard "" "$(loop "$bin/pakex-lzh pack \$n.in t.lzh >/dev/null 2>&1")" \
    lha-unix "" "$(loop "rm -f t.lha; $lha ao5q t.lha \$n.in")"
python3 - "$work/times.json" "$(cat ./*.in | wc -c)" "${#names[@]}" <<'PY'
import json, sys
t = json.load(open(sys.argv[1]))
size, count = int(sys.argv[2]), int(sys.argv[3])
for name, r in t.items():
    print(f"{name:10s} {r['median_s']*1000/(size/65536):6.1f} ms per 64 KB of input ({count} processes, median)")
PY
