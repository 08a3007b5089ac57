#!/usr/bin/env bash
# The encoder on one processor against LHa for UNIX: `pakex-lzh pack` and `lha aq` on the
# ~5 MB input (x86 code and text) and on forty module-sized inputs of 48 to 64 KB, one process
# each. Both are held to one processor (taskset on hyperfine, whose children inherit it) and
# timed in alternating rounds. Target: pakex-lzh at least 1.2x as fast on both.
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
echo "== 40 inputs of 48 to 64 KB, one process each"
interleaved "$rounds" 10 "$work/modules.json" \
    pakex-lzh "rm -f p*.lzh" "$(loop "$pack pack m\$i.bin p\$i.lzh >/dev/null 2>&1")" \
    lha-unix "rm -f l*.lzh" "$(loop "$lha aq l\$i.lzh m\$i.bin")"

echo "compressed: 5 MB pakex-lzh $(stat -c %s p.lzh), lha-unix $(stat -c %s l.lzh) bytes;" \
     "40 inputs pakex-lzh $(cat p[0-9]*.lzh | wc -c), lha-unix $(cat l[0-9]*.lzh | wc -c) bytes"
if command -v lhasa >/dev/null; then
    for a in p.lzh l.lzh p[0-9]*.lzh l[0-9]*.lzh; do lhasa t "$a" >/dev/null; done && echo "every archive passes lhasa t"
fi
