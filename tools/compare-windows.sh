#!/usr/bin/env bash
# compare-windows.sh LINUX_BUILD WINDOWS_BUILD: runs the same command lines of pakex, pakex-lzh and
# pakex-image with the Linux build and with the Windows build under wine, each in a directory of
# its own that starts with the same files, and compares what they print (standard output and
# error, with the Windows build's "\r\n" line ends required and then read as "\n"), their exit
# statuses and every file they leave: byte for byte, and PNG pictures pixel for pixel (pngtopam,
# from netpbm).
set -uo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
wine_run=("$here/../cmake/wine-run.sh" "$windows_build/wine-prefix")
programs=(pakex pakex-lzh pakex-image)
for p in "${programs[@]}"; do
    for f in "$linux_build/$p" "$windows_build/$p.exe"; do
        [ -f "$f" ] || { echo "compare-windows: $f is missing (build both presets first)" >&2; exit 2; }
    done
done
# shellcheck source=tools/sample-files.sh
. "$here/sample-files.sh"
need_sample_file_tools compare-windows || exit 2

# One wine server for all the runs, kept until 10 seconds after the last: a run then neither
# starts a server of its own nor meets one that is shutting down.
"${wine_run[@]}" "$windows_build/pakex-lzh.exe" --version >/dev/null || { echo "compare-windows: wine does not run" >&2; exit 2; }
WINEPREFIX="$windows_build/wine-prefix" wineserver -p10 2>/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/start"

(
    set -e
    cd "$work/start"
    "$linux_build/make-sample-image" one.bin >/dev/null
    "$linux_build/make-sample-image" --2mbit two.bin >/dev/null
    seq 1 1500 > OEM1.BIN
    cp one.bin "ïmage ß.bin"
    cp one.bin stale.bin
    # A stale checksum: the run has something to write back.
    patch_bytes stale.bin $((0x1EFFE)) '\x00'
    make_pictures
    # An image whose logo and EPA pattern are pictures (the sample's are patterned bytes).
    cp one.bin logo.bin
    "$linux_build/pakex-image" png2bmp gradient.png logo.bmp >/dev/null
    "$linux_build/pakex-image" png2bmp --epa stripes.png epa.bmp >/dev/null
    "$linux_build/pakex" logo.bin /logo logo.bmp /epa epa.bmp >/dev/null 2>&1
    microcode_update 0x2B 0x652 0x10 >newer.bin       # replaces the sample's revision 2A
    microcode_update 0x29 0x652 0x10 >older.bin
    microcode_update 0x40 0x6F6 0x01 >other.bin       # a processor the sample has no update for
    microcode_update 0x41 0x6F7 0x01 >damaged.bin
    patch_bytes damaged.bin 700 '\x55'
    "$linux_build/pakex-lzh" pack OEM1.BIN OEM1.LZH >/dev/null 2>&1
    kbc_rom 8 >KBC.ROM
    cp /usr/share/seabios/vgabios-stdvga.bin VGA.ROM      # Debian's seabios: real option ROMs
    cp /usr/share/seabios/vgabios-cirrus.bin PCI.ROM
    cat VGA.ROM PCI.ROM VGA.ROM >BIG.BIN                   # more than the 1 Mbit sample has room for
    cp two.bin packed.bin                                  # -lh5- modules for repack
    "$linux_build/pakex" packed.bin /vga VGA.ROM /pci PCI.ROM >/dev/null 2>&1
) || { echo "compare-windows: the files to start from could not be made" >&2; exit 2; }

passed=0
failed=0

# run SIDE DIR INPUT ENV PROGRAM ARGS...: runs PROGRAM in DIR; leaves out, err and status beside DIR.
run() {
    local side=$1 dir=$2 input=$3 env=$4 name=$5
    shift 5
    local -a program
    if [ "$side" = linux ]; then program=("$linux_build/$name"); else program=("${wine_run[@]}" "$windows_build/$name.exe"); fi
    (
        cd "$dir" || exit 99
        if [ -n "$env" ]; then export "${env?}"; fi
        printf '%s' "$input" | "${program[@]}" "$@" >"../$side.out" 2>"../$side.err"
    )
    echo $? >"$dir/../$side.status"
}

# Every line of a Windows console text ends in "\r\n"; read as text, it is the Linux text.
windows_text_matches() {
    local windows=$1 linux=$2
    if [ -s "$windows" ] && [ "$(tr -cd '\n' <"$windows" | wc -c)" != "$(grep -c $'\r$' "$windows")" ]; then
        echo "    $windows has a line that does not end in \\r\\n"
        return 1
    fi
    if [ -n "$(tr -cd '\n' <"$windows")" ] || [ -s "$linux" ]; then
        sed 's/\r$//' "$windows" | cmp -s - "$linux" || { echo "    $(basename "$windows") differs:"; diff <(sed 's/\r$//' "$windows") "$linux" | head -20; return 1; }
    fi
    return 0
}

# The PNG pictures under directories A and B (the same names in both) hold the same pixels.
same_pictures() {
    local a=$1 b=$2 picture ok=0
    while IFS= read -r picture; do
        if [ ! -f "$b/$picture" ] || ! cmp -s <(pngtopam "$a/$picture" 2>&1) <(pngtopam "$b/$picture" 2>&1); then
            echo "    $picture: the pictures differ"
            ok=1
        fi
    done < <(cd "$a" && find . -name '*.png' -type f)
    return $ok
}

# check NAME EDITED INPUT ENV PROGRAM ARGS...: one command line on both sides, from the same files.
# EDITED names the file or directory the run must make or change (so that two runs failing alike
# do not pass), or -.
check() {
    local name=$1 edited=$2 input=$3 env=$4
    shift 4
    local case_dir="$work/case-$((passed + failed))"
    mkdir -p "$case_dir"
    cp -a "$work/start" "$case_dir/linux"
    cp -a "$work/start" "$case_dir/windows"
    run linux "$case_dir/linux" "$input" "$env" "$@"
    run windows "$case_dir/windows" "$input" "$env" "$@"
    local ok=1
    cd "$case_dir" || exit 2
    if ! cmp -s linux.status windows.status; then
        echo "    exit status: linux $(cat linux.status), windows $(cat windows.status)"
        ok=0
    fi
    windows_text_matches windows.out linux.out || ok=0
    windows_text_matches windows.err linux.err || ok=0
    if [ "$edited" != - ] && { [ ! -e "linux/$edited" ] || cmp -s "linux/$edited" "$work/start/$edited"; }; then
        echo "    $edited was not made or changed"
        ok=0
    fi
    same_pictures linux windows || ok=0
    same_pictures windows linux >/dev/null || ok=0
    if ! diff -r -x '*.png' linux windows >diff.txt; then
        echo "    the files differ:"
        head -20 diff.txt
        ok=0
    fi
    cd "$work" || exit 2
    if [ $ok = 1 ]; then
        echo "ok:   $name"
        passed=$((passed + 1))
    else
        echo "FAIL: $name ($*)"
        failed=$((failed + 1))
    fi
}

check "listing a 1 Mbit image" - "" "" pakex one.bin /d
check "listing a 2 Mbit image" - "" "" pakex two.bin /d
check "listing the image that _last names" - "" "_last=two" pakex /d
check "listing an image with a non-ASCII name and a blank" - "" "" pakex "ïmage ß.bin" /d
check "adding a packed module" one.bin "" "" pakex one.bin /oem1 OEM1.BIN
check "adding a module to an image with a non-ASCII name" "ïmage ß.bin" "" "" pakex "ïmage ß.bin" /oem1 OEM1.BIN
check "adding a module to a 2 Mbit image" two.bin "" "" pakex two.bin /oem1 OEM1.BIN
check "releasing a module" one.bin "" "" pakex one.bin /vga release
check "extracting a module to a name typed at the prompt" VGA.OUT "VGA.OUT" "" pakex one.bin /vga extract
check "writing back a stale checksum" stale.bin "" "" pakex stale.bin /ncr release
check "adding a logo picture made by png2bmp" one.bin "" "" pakex one.bin /logo logo.bmp
check "refusing a missing module file" - "" "" pakex one.bin /oem1 MISSING.BIN
check "refusing a missing image" - "" "" pakex none.bin /d

check "packing a file" OUT.LZH "" "" pakex-lzh pack OEM1.BIN OUT.LZH
check "packing a file with a stored name and a load address" OUT.LZH "" "" pakex-lzh pack OEM1.BIN OUT.LZH OEM1.ROM 4012
check "packing a ROM with the optimising encoder" OUT.LZH "" "" pakex-lzh pack --best VGA.ROM OUT.LZH
check "unpacking an archive" OUT.BIN "" "" pakex-lzh unpack OEM1.LZH OUT.BIN
check "refusing to unpack what is no archive" - "" "" pakex-lzh unpack OEM1.BIN OUT.BIN

check "image list" - "" "" pakex-image list one.bin
check "image list --json of a 1 Mbit image" - "" "" pakex-image list --json one.bin
check "image list --json of a 2 Mbit image" - "" "" pakex-image list --json two.bin
check "image list of a non-ASCII name" - "" "" pakex-image list "ïmage ß.bin"
check "verify, sound" - "" "" pakex-image verify two.bin
check "verify, a stale checksum" - "" "" pakex-image verify stale.bin
check "verify, a missing image" - "" "" pakex-image verify none.bin
check "map of a 1 Mbit image" map.svg "" "" pakex-image map one.bin map.svg
check "map of a 2 Mbit image" map.svg "" "" pakex-image map two.bin map.svg
check "unpack" members "" "" pakex-image unpack logo.bin members
check "unpack into a directory that is not empty" - "" "" pakex-image unpack one.bin members
check "diff of a replaced logo" - "" "" pakex-image diff one.bin logo.bin
check "diff --json of a stale checksum" - "" "" pakex-image diff --json one.bin stale.bin
check "diff of an image with itself" - "" "" pakex-image diff two.bin two.bin
check "microcode list" - "" "" pakex-image microcode two.bin list
check "microcode add, a newer revision and another processor" two.bin "" "" pakex-image microcode two.bin add newer.bin other.bin
check "microcode add --force of an older revision" two.bin "" "" pakex-image microcode two.bin add --force older.bin
check "microcode add keeping a newer revision" - "" "" pakex-image microcode two.bin add older.bin
check "microcode add refusing a damaged update" - "" "" pakex-image microcode two.bin add other.bin damaged.bin
check "microcode add to a 1 Mbit image" one.bin "" "" pakex-image microcode one.bin add other.bin
check "microcode remove" two.bin "" "" pakex-image microcode two.bin remove 652
check "microcode remove by CPUID and flags" two.bin "" "" pakex-image microcode two.bin remove 686:04
check "microcode remove of a CPUID the image has no update for" - "" "" pakex-image microcode two.bin remove 6F6
check "add, a packed module" one.bin "" "" pakex-image add one.bin oem1 OEM1.BIN
check "add, a VGA BIOS to a 2 Mbit image" two.bin "" "" pakex-image add two.bin vga VGA.ROM
check "add --json, a PCI ROM" two.bin "" "" pakex-image add two.bin pci PCI.ROM --json
check "add --best, a VGA BIOS packed by the optimising encoder" two.bin "" "" pakex-image add two.bin vga VGA.ROM --best
check "repack" packed.bin "" "" pakex-image repack packed.bin
check "repack --json -o" new.bin "" "" pakex-image repack packed.bin --json -o new.bin
check "add other --address" one.bin "" "" pakex-image add one.bin other OEM1.BIN --address 8000:0
check "add -o, the result to another file" new.bin "" "" pakex-image add one.bin oem1 OEM1.BIN -o new.bin
check "add --dry-run --json" - "" "" pakex-image add one.bin oem1 OEM1.BIN --dry-run --json
check "add refusing a file that is no option ROM" - "" "" pakex-image add one.bin vga OEM1.BIN
check "add refusing a module that does not fit" - "" "" pakex-image add one.bin oem1 BIG.BIN
check "release" one.bin "" "" pakex-image release one.bin vga
check "release --index --json" two.bin "" "" pakex-image release two.bin --index 2 --json
check "release refusing a kind the image lacks" - "" "" pakex-image release one.bin oem5
check "extract" VGA.OUT "" "" pakex-image extract one.bin vga VGA.OUT
check "extract --index --json" CPU.OUT "" "" pakex-image extract two.bin --index 3 CPU.OUT --json
check "extract refusing a kind the image lacks" - "" "" pakex-image extract one.bin oem5 OEM5.OUT
check "kbc" two.bin "" "" pakex-image kbc two.bin KBC.ROM
check "kbc --dry-run --json" - "" "" pakex-image kbc two.bin KBC.ROM --dry-run --json
check "kbc refusing a 1 Mbit image" - "" "" pakex-image kbc one.bin KBC.ROM
check "kbc refusing a file that is no keyboard-controller ROM" - "" "" pakex-image kbc two.bin OEM1.BIN
check "logo --set from a picture" one.bin "" "" pakex-image logo one.bin --set gradient.png
check "logo --set --epa from a BMP, -o" new.bin "" "" pakex-image logo one.bin --set epa.bmp --epa -o new.bin
check "logo --set --dry-run --json from a picture of equal colours" - "" "" pakex-image logo two.bin --set stripes.png --dry-run --json
check "logo --set refusing what is no picture" - "" "" pakex-image logo one.bin --set OEM1.BIN
check "logo" logo.png "" "" pakex-image logo logo.bin logo.png
check "logo --epa" epa.png "" "" pakex-image logo logo.bin epa.png --epa
check "logo of an image whose logo is no picture" - "" "" pakex-image logo one.bin logo.png
for picture in gradient alpha stripes palette grey deep; do
    check "png2bmp of $picture.png" out.bmp "" "" pakex-image png2bmp "$picture.png" out.bmp
    check "png2bmp --epa --dither of $picture.png" out.bmp "" "" pakex-image png2bmp "$picture.png" out.bmp --epa --dither
done
check "png2bmp --dither" out.bmp "" "" pakex-image png2bmp gradient.png out.bmp --dither
check "png2bmp refusing what is no PNG" - "" "" pakex-image png2bmp OEM1.BIN out.bmp

echo "compare-windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
