#!/usr/bin/env bash
# fuzz/run.sh SECONDS: builds the libFuzzer targets with clang under ASan and UBSan (preset
# `fuzz`), runs the decoder target for SECONDS on a copy of its seed corpus, then each converter
# target and the pakex-image target for a third of that on a copy of its own. The exit status is non-zero when a fuzzer
# finds a crash, a leak, a sanitizer report or a timeout.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_decoder convert_mib_fuzz convert_bitmap_fuzz image_tool_fuzz microcode_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r fuzz/corpus/decoder "$work/corpus"
mkdir -p build-fuzz/findings

# Runs one target quietly: its log goes to build-fuzz/<target>.log; the summary is printed, and
# the end of the log when the target failed.
run_target() {
    local target=$1 corpus=$2 time=$3
    shift 3
    local log=build-fuzz/$target.log
    if build-fuzz/"$target" "$corpus" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix=build-fuzz/findings/ -print_final_stats=1 "$@" >"$log" 2>&1; then
        echo "$target: $(grep -m1 '^Done' "$log")"
    else
        echo "$target FAILED; end of $log:"
        tail -n 60 "$log"
        return 1
    fi
}

run_target fuzz_decoder "$work/corpus" "$seconds" -max_len=65536
# The converters start from valid files: a bitmap must pass its header checks before the
# conversion is reached, and a text must run past 64 KB before the document's 0xFFFF step,
# its 128 KB cut and its index limit come into play.
cp -r fuzz/corpus/mib "$work/convert_mib_fuzz"
cp -r fuzz/corpus/bitmap "$work/convert_bitmap_fuzz"
run_target convert_mib_fuzz "$work/convert_mib_fuzz" "$(( seconds / 3 + 1 ))" -max_len=140000
run_target convert_bitmap_fuzz "$work/convert_bitmap_fuzz" "$(( seconds / 3 + 1 ))" -max_len=8192
# Whole images of fixed size (1 Mbit and 2 Mbit); the target's own mutator keeps their length.
cp -r fuzz/corpus/image_tool "$work/image_tool_fuzz"
run_target image_tool_fuzz "$work/image_tool_fuzz" "$(( seconds / 3 + 1 ))" -max_len=262144
cp -r fuzz/corpus/microcode "$work/microcode_fuzz"
run_target microcode_fuzz "$work/microcode_fuzz" "$(( seconds / 3 + 1 ))" -max_len=262144
