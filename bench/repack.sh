#!/usr/bin/env bash
# bench/repack.sh [BUILD_DIR]: a 2 Mbit sample image filled with modules of the module set
# (bench/module_set.sh), each added by pakex as users add them (the standard encoder), then
# `pakex-image repack`: the bytes it frees, per module and as a share of the packed bytes of the
# modules it packed again, and the time it takes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build}" && pwd)
# shellcheck source=bench/module_set.sh
. "$root/bench/module_set.sh"
require_module_set_packages
for p in pakex pakex-image make-sample-image; do
    [ -x "$bin/$p" ] || { echo "no $bin/$p: build the default preset first" >&2; exit 2; }
done
set_dir=$(module_set "$root" "$bin")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin/make-sample-image" --2mbit IMG.BIN >/dev/null
# Kinds whose modules are plain: each takes one module of the set.
kinds=(/oem0 /oem1 /oem2 /oem3 /oem4 /oem5 /oem6 /oem7 /fnt0 /fnt1 /fnt2 /fnt3 /fnt4 /fnt5 /ygroup /epa1 /logo1 /vsa /hpm /hpc /vrs)
# The set's kinds of data take turns (the first VGA BIOS, the first font, the first system BIOS
# slice, ..., then the second of each), so that the image holds a mix as a real one does.
ordered=$(for f in "$set_dir"/*.bin; do
              b=$(basename "$f"); echo "$b"; done |
          awk -F- '{ n[$1]++; printf "%03d %s %s\n", n[$1], $1, $0 }' | sort | awk '{ print $3 }')
k=0
for name in $ordered; do
    module="$set_dir/$name"
    [ $k -lt ${#kinds[@]} ] || break
    cp "$module" "$name"
    before=$(md5sum < IMG.BIN)
    "$bin/pakex" IMG.BIN "${kinds[$k]}" "$name" >/dev/null 2>&1 || true
    rm -f "$name" bios.rom original.tmp
    if [ "$(md5sum < IMG.BIN)" != "$before" ]; then
        echo "added  ${kinds[$k]}  $name"
        k=$((k + 1))
    else
        echo "full:  $name left out"
    fi
done
"$bin/pakex-image" verify IMG.BIN | tail -1
start=$(date +%s%N)
"$bin/pakex-image" repack IMG.BIN -o REPACKED.BIN
end=$(date +%s%N)
"$bin/pakex-image" verify REPACKED.BIN | tail -1
echo "repack took $(( (end - start) / 1000000 )) ms"
