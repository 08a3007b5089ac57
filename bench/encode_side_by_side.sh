#!/usr/bin/env bash
# Side-by-side run of `pakex-lzh pack` and `jlha co5q` (Debian's jlha-utils) on the same ~5 MB
# input: 3 MB of x86 code from /usr/bin and 2 MB of text from /usr/share, taken in name order so
# the input is the same on every run of one machine. The input lives under build-encode-bench/ and is
# never committed. Prints hyperfine's table, the throughput ratio and both compressed sizes, and
# checks both archives with lhasa.
#
#   bench/encode_side_by_side.sh [RUNS]      (default 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10}
# shellcheck source=bench/inputs.sh
source "$root/bench/inputs.sh"
work="$root/build-encode-bench/data"
mkdir -p "$work"

for tool in hyperfine jlha lhasa; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (sudo apt-get install hyperfine jlha-utils lhasa)" >&2; exit 2; }
done

cmake -S "$root" -B "$root/build-encode-bench" -DCMAKE_BUILD_TYPE=Release -DPAKEX_TESTS=OFF -DPAKEX_BENCH=OFF >/dev/null
cmake --build "$root/build-encode-bench" -j"$(nproc)" --target pakex-lzh >/dev/null
pack="$root/build-encode-bench/pakex-lzh"

input=$(five_mb_input "$root")
size=$(stat -c %s "$input")
echo "input: $input ($size bytes)"

cd "$work"
rm -f pakex.lzh jlha.lzh
hyperfine --warmup 2 --runs "$runs" --export-json times.json \
    --prepare 'rm -f jlha.lzh' \
    -n pakex-lzh "$pack pack input.bin pakex.lzh >/dev/null 2>&1" \
    -n jlha "jlha co5q jlha.lzh input.bin >/dev/null 2>&1"

lhasa t pakex.lzh >/dev/null && lhasa t jlha.lzh >/dev/null && echo "both archives pass lhasa t"
python3 - "$size" <<'PY'
import json, os, sys
size = int(sys.argv[1])
r = {x["command"]: x for x in json.load(open("times.json"))["results"]}
p, j = r["pakex-lzh"]["mean"], r["jlha"]["mean"]
print(f"pakex-lzh: {p*1000:.1f} ms mean, {size/p/1e6:.1f} MB/s; jlha: {j*1000:.1f} ms mean, {size/j/1e6:.1f} MB/s")
print(f"throughput ratio (pakex-lzh / jlha): {j/p:.2f}")
print(f"compressed: pakex-lzh {os.path.getsize('pakex.lzh')} bytes, jlha {os.path.getsize('jlha.lzh')} bytes (archive files)")
PY
