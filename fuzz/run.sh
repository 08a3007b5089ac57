#!/usr/bin/env bash
# fuzz/run.sh SECONDS: builds the libFuzzer targets with clang under ASan and UBSan (preset
# `fuzz`), runs the decoder target for SECONDS on a copy of its seed corpus, the optimising
# encoder's round trip for a third of that on the same seeds as plain bytes, each converter
# target and the pakex-image targets for a third of that on a copy of its own, and each
# whole-run target (fuzz/run_*_fuzz, whole runs of pakex on damaged images) for half of it on a
# copy of its seeds and regression inputs. The exit status is non-zero when a fuzzer finds a
# crash, a leak, a sanitizer report, a timeout or a run that breaks a whole-run check.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
whole_run_targets=(run_listing_fuzz run_release_fuzz run_extract_fuzz run_add_fuzz)
cmake --build build-fuzz -j"$(nproc)" --target fuzz_decoder fuzz_best_encoder convert_mib_fuzz convert_bitmap_fuzz image_tool_fuzz \
    microcode_fuzz "${whole_run_targets[@]}"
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
# The optimising encoder starts from the decoder's seeds taken as plain bytes.
cp -r fuzz/corpus/decoder "$work/fuzz_best_encoder"
run_target fuzz_best_encoder "$work/fuzz_best_encoder" $((seconds / 3)) -max_len=65536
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
# An input is an image of 1 Mbit or 2 Mbit and four control bytes; the mutator keeps its length.
# A single allocation of more than 256 MB is a finding: no run needs that much.
for target in "${whole_run_targets[@]}"; do
    flow=${target%_fuzz}
    mkdir -p "$work/$target"
    cp fuzz/corpus/"$flow"/* "$work/$target"/
    if [ -d fuzz/regressions/"$flow" ]; then find fuzz/regressions/"$flow" -name '*.img' -exec cp {} "$work/$target"/ \;; fi
    run_target "$target" "$work/$target" "$(( seconds / 2 + 1 ))" -max_len=262148 -malloc_limit_mb=256
done
