#!/usr/bin/env bash
# fuzz/run.sh SECONDS: builds the libFuzzer targets with clang under ASan and UBSan (preset
# `fuzz`), runs the decoder target for SECONDS on a copy of its seed corpus, then each converter
# target for a third of that. The exit status is non-zero when a fuzzer finds a crash, a leak,
# a sanitizer report or a timeout.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_decoder convert_mib_fuzz convert_bitmap_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r fuzz/corpus/decoder "$work/corpus"
mkdir -p build-fuzz/findings
build-fuzz/fuzz_decoder "$work/corpus" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix=build-fuzz/findings/ -print_final_stats=1
for target in convert_mib_fuzz convert_bitmap_fuzz; do
    mkdir -p "$work/$target"
    build-fuzz/$target "$work/$target" \
        -max_total_time="$(( seconds / 3 + 1 ))" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix=build-fuzz/findings/ -print_final_stats=1
done
