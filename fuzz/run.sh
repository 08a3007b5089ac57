#!/usr/bin/env bash
# fuzz/run.sh SECONDS: builds the libFuzzer targets with clang under ASan and UBSan (preset
# `fuzz`) and runs the decoder target for SECONDS on a copy of the seed corpus. The exit status
# is non-zero when the fuzzer finds a crash, a leak, a sanitizer report or a timeout.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_decoder
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r fuzz/corpus/decoder "$work/corpus"
mkdir -p build-fuzz/findings
build-fuzz/fuzz_decoder "$work/corpus" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix=build-fuzz/findings/ -print_final_stats=1
