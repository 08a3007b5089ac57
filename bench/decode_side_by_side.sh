#!/usr/bin/env bash
# Decodes one -lh5- archive of about 5 MB (x86 code and text, packed by jlha) with pakex-lzh
# unpack and with bsdtar, 7z, lhasa and LHa for UNIX (from ../shared/peers/ or PAKEX_PEERS,
# when it is there); every program writes the decoded data to /dev/null. All are held to one
# processor and timed in alternating rounds. Target: 4x the fastest peer.
#   bench/decode_side_by_side.sh [BUILD_DIR]      (default: build; RUNS=N runs a round,
#                                                  ROUNDS=N rounds, BENCH_CPU=N the processor)
# The input is made from this machine's /usr/bin and /usr/share in a fixed order, so it is the
# same from run to run on one machine; it lives in BUILD_DIR/bench-input, outside git.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool="$build/pakex-lzh"
[ -x "$tool" ] || { echo "build $tool first (cmake --preset default && cmake --build build)" >&2; exit 2; }
# shellcheck source=bench/inputs.sh
source bench/inputs.sh
require_hyperfine
for t in jlha bsdtar 7z lhasa; do
    command -v "$t" >/dev/null || { echo "missing: $t (tools/install-deps.sh --bench)" >&2; exit 2; }
done
lha_unix="$(peer_dir "$PWD")/lha-unix/lha"
[ -x "$lha_unix" ] || echo "LHa for UNIX is not there ($lha_unix; PAKEX_PEERS names its directory): left out" >&2

work="$build/bench-input"
mkdir -p "$work"
input="$work/mixed.bin"
archive="$work/mixed.lzh"
if [ ! -f "$archive" ]; then
    # About 3.5 MB of executables and 1.5 MB of text, each file whole, in name order.
    take() {  # take LIMIT FILE...: concatenates files until LIMIT bytes are reached
        local limit=$1 total=0 f size
        shift
        for f in "$@"; do
            [ -f "$f" ] && [ ! -L "$f" ] || continue
            size=$(stat -c %s "$f")
            [ "$size" -gt 0 ] && [ "$size" -le 400000 ] || continue
            cat "$f"
            total=$((total + size))
            [ "$total" -lt "$limit" ] || break
        done
    }
    export LC_ALL=C
    {
        take 3500000 $(find /usr/bin -maxdepth 1 -type f | sort)
        take 1500000 $(find /usr/share/doc /usr/share/common-licenses -type f ! -name '*.gz' | sort)
    } >"$input"
    (cd "$work" && rm -f mixed.lzh && jlha co5q mixed.lzh mixed.bin >/dev/null)
fi
bytes=$(stat -c %s "$input")
echo "input: $bytes bytes, archive: $(stat -c %s "$archive") bytes ($archive)"

# Each decoder must give back the input before it is timed.
"$tool" unpack "$archive" "$work/check.bin" && cmp "$input" "$work/check.bin"
bsdtar -xOf "$archive" | cmp "$input" -
7z x -so "$archive" 2>/dev/null | cmp "$input" -
lhasa pq "$archive" | cmp "$input" -
rm -f "$work/check.bin"

[ -x "$lha_unix" ] && "$lha_unix" pq "$archive" | cmp "$input" -

peers=(bsdtar "" "bsdtar -xOf $archive" 7z "" "7z x -so $archive" lhasa "" "lhasa pq $archive")
[ -x "$lha_unix" ] && peers+=(lha-unix "" "$lha_unix pq $archive")
cpu=$(pick_cpu)
echo "processor $cpu"
BENCH_PIN="taskset -c $cpu" interleaved "${ROUNDS:-5}" "${RUNS:-6}" "$work/result.json" \
    pakex-lzh "" "$tool unpack $archive /dev/null" "${peers[@]}"

python3 - "$work/result.json" "$bytes" <<'PY'
import json, sys
runs = {name: r["median_s"] for name, r in json.load(open(sys.argv[1])).items()}
size = int(sys.argv[2])
ours = runs["pakex-lzh"]
fastest_peer = min(v for k, v in runs.items() if k != "pakex-lzh")
for name, t in runs.items():
    print(f"{name:10s} {t * 1000:8.2f} ms  {size / t / 1e6:8.1f} MB/s  pakex-lzh is {t / ours:5.2f}x as fast")
print(f"target: 4x the fastest peer; seen {fastest_peer / ours:.2f}x")
PY
