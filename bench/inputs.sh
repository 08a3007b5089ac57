# Sourced by the side-by-side scripts: the inputs they share, made from this machine's own
# files in a fixed order, so that they are the same from run to run on one machine (they live
# under build-encode-bench/data/ and are never committed), the peer and the builds.

# shellcheck source=bench/interleaved.sh
source "$(dirname "${BASH_SOURCE[0]}")/interleaved.sh"

# The ~5 MB input: 3 MB of x86 code from /usr/bin and 2 MB of text from /usr/share, in name
# order. Prints its path.
five_mb_input() {
    local root=$1 work="$1/build-encode-bench/data"
    local input="$work/input.bin"
    mkdir -p "$work"
    if [ ! -f "$input" ]; then
        local code text f
        code=$(LC_ALL=C find /usr/bin -maxdepth 1 -type f -size +64k | LC_ALL=C sort)
        text=$(LC_ALL=C find /usr/share -type f \( -name '*.pm' -o -name '*.py' -o -name '*.txt' -o -name '*.html' \) -size +4k | LC_ALL=C sort)
        # head ends each pipe early; the writer's SIGPIPE is expected.
        set +o pipefail
        { for f in $code; do cat "$f"; done | head -c 3145728
          for f in $text; do cat "$f"; done | head -c 2097152; } > "$input.part"
        set -o pipefail
        mv "$input.part" "$input"
    fi
    echo "$input"
}

# Forty module-sized inputs of 48 to 64 KB, cut from the 5 MB input at 128 KB steps (code
# first, text from the 24th on). Prints their directory.
module_inputs() {
    local root=$1 input dir i size
    input=$(five_mb_input "$root")
    dir="$root/build-encode-bench/data/modules"
    if [ ! -f "$dir/m39.bin" ]; then
        mkdir -p "$dir"
        for i in $(seq 0 39); do
            size=$((49152 + (i * 4099) % 16385))
            tail -c +$((i * 131072 + 1)) "$input" | head -c "$size" > "$dir/m$(printf %02d "$i").bin" || true
        done
    fi
    echo "$dir"
}

# The files of the typical edit, in the current directory: T0.BIN, a 2 Mbit sample image made by
# the make-sample-image in BIN, and OEM.ROM, 64 KB of x86 code from the 5 MB input INPUT.
make_edit_files() {
    "$1/make-sample-image" --2mbit T0.BIN >/dev/null
    tail -c +$((1048576 + 1)) "$2" | head -c 65536 > OEM.ROM || true
}

# The peers live beside the repository, or where PAKEX_PEERS points.
peer_dir() { echo "${PAKEX_PEERS:-$1/../shared/peers}"; }

# What a side-by-side run against LHa for UNIX needs: hyperfine and the peer, whose path is
# left in LHA_UNIX. Without them it says what is missing and ends the script with status 0.
require_hyperfine_and_lha_unix() {
    require_hyperfine
    LHA_UNIX="$(peer_dir "$1")/lha-unix/lha"
    if [ ! -x "$LHA_UNIX" ]; then
        echo "LHa for UNIX is missing: no $LHA_UNIX (set PAKEX_PEERS to the directory holding lha-unix/); nothing measured" >&2
        exit 0
    fi
}

# Release builds of the named targets in build-encode-bench (statically linked, as shipped).
build_tools() {
    local root=$1
    shift
    cmake -S "$root" -B "$root/build-encode-bench" -DCMAKE_BUILD_TYPE=Release -DPAKEX_TESTS=OFF -DPAKEX_BENCH=OFF >/dev/null
    cmake --build "$root/build-encode-bench" -j"${BENCH_JOBS:-6}" --target "$@" >/dev/null
}
