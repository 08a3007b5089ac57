#!/usr/bin/env bash
# Decodes one -lh5- archive of about 5 MB (x86 code and text, packed by jlha) with pakex-lzh
# unpack and, in the same hyperfine run, with bsdtar, 7z and lhasa; every program writes the
# decoded data to /dev/null.
#   bench/decode_side_by_side.sh [BUILD_DIR]      (default: build)
# The input is made from this machine's /usr/bin and /usr/share in a fixed order, so it is the
# same from run to run on one machine; it lives in BUILD_DIR/bench-input, outside git.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool="$build/pakex-lzh"
[ -x "$tool" ] || { echo "build $tool first (cmake --preset default && cmake --build build)" >&2; exit 2; }
for t in jlha hyperfine bsdtar 7z lhasa; do
    command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 2; }
done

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

hyperfine -N --warmup 3 --runs "${RUNS:-30}" --export-json "$work/result.json" \
    -n pakex-lzh "$tool unpack $archive /dev/null" \
    -n bsdtar "bsdtar -xOf $archive" \
    -n 7z "7z x -so $archive" \
    -n lhasa "lhasa pq $archive" \
    --output=null

python3 - "$work/result.json" "$bytes" <<'PY'
import json, sys
runs = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
size = int(sys.argv[2])
ours = runs["pakex-lzh"]
fastest_peer = min(v for k, v in runs.items() if k != "pakex-lzh")
for name, mean in runs.items():
    print(f"{name:10s} {mean * 1000:8.2f} ms  {size / mean / 1e6:8.1f} MB/s  pakex-lzh is {mean / ours:5.2f}x as fast")
print(f"target: 4x the fastest peer; seen {fastest_peer / ours:.2f}x")
PY
