#!/usr/bin/env bash
# The encoder on one processor against LHa for UNIX: `pakex-lzh pack` and `lha aq` on the
# ~5 MB input (x86 code and text), on each of its halves, and on forty module-sized inputs of
# 48 to 64 KB, one process each. Both are held to one processor (taskset on hyperfine, whose
# children inherit it) and timed in alternating rounds. Targets: pakex-lzh at least 1.2x as
# fast on the 5 MB and on the forty inputs, and at least as fast on each half.
#
#   bench/encode_one_core.sh [ROUNDS]      (default 5; BENCH_CPU=N picks the processor)
# Needs hyperfine (tools/install-deps.sh --bench) and LHa for UNIX from ../shared/peers/
# (or PAKEX_PEERS); says what is missing and exits 0 without them. Not run in CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
# shellcheck source=bench/inputs.sh
source "$root/bench/inputs.sh"
require_hyperfine_and_lha_unix "$root"
lha=$LHA_UNIX

build_tools "$root" pakex-lzh
pack="$root/build-encode-bench/pakex-lzh"
input=$(five_mb_input "$root")
modules=$(module_inputs "$root")
work="$root/build-encode-bench/one-core"
mkdir -p "$work"
cd "$work"
cp "$input" big.bin  # LHa stores the name it is given; a plain file in this directory
head -c 3145728 big.bin > code.bin  # the input's two halves: x86 code, then text
tail -c +3145729 big.bin > text.bin
cp "$modules"/m*.bin .
cpu=$(pick_cpu)
echo "processor $cpu; 5 MB input: $(stat -c %s big.bin) bytes; 40 inputs: $(cat m*.bin | wc -c) bytes"

loop() {  # loop COMMAND-WITH-{}: the command once for each module input, in one shell
    echo "bash -c 'for i in \$(seq -w 0 39); do $1; done'"
}
export BENCH_PIN="taskset -c $cpu"
echo "== 5 MB"
interleaved "$rounds" 5 "$work/big.json" \
    pakex-lzh "rm -f p.lzh" "$pack pack big.bin p.lzh" \
    lha-unix "rm -f l.lzh" "$lha aq l.lzh big.bin"
for half in code text; do
    echo "== $half half ($(stat -c %s $half.bin) bytes)"
    interleaved "$rounds" 5 "$work/$half.json" \
        pakex-lzh "rm -f p-$half.lzh" "$pack pack $half.bin p-$half.lzh" \
        lha-unix "rm -f l-$half.lzh" "$lha aq l-$half.lzh $half.bin"
done
echo "== 40 inputs of 48 to 64 KB, one process each"
# hyperfine -N runs a prepare command without a shell: the pattern needs one, or LHa would add
# to the archives of the round before rather than write fresh ones.
interleaved "$rounds" 10 "$work/modules.json" \
    pakex-lzh "bash -c 'rm -f p[0-9]*.lzh'" "$(loop "$pack pack m\$i.bin p\$i.lzh >/dev/null 2>&1")" \
    lha-unix "bash -c 'rm -f l[0-9]*.lzh'" "$(loop "$lha aq l\$i.lzh m\$i.bin")"

echo "compressed: 5 MB pakex-lzh $(stat -c %s p.lzh), lha-unix $(stat -c %s l.lzh) bytes;" \
     "40 inputs pakex-lzh $(cat p[0-9]*.lzh | wc -c), lha-unix $(cat l[0-9]*.lzh | wc -c) bytes"
if command -v lhasa >/dev/null; then
    for a in p.lzh l.lzh p[0-9]*.lzh l[0-9]*.lzh; do lhasa t "$a" >/dev/null; done && echo "every archive passes lhasa t"
fi
