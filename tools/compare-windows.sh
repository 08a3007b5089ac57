#!/usr/bin/env bash
# compare-windows.sh LINUX_BUILD WINDOWS_BUILD: runs the same pakex command lines with the Linux
# build and with the Windows build under wine, each in a directory of its own that starts with
# the same files, and compares what they print (standard output and error, with the Windows
# build's "\r\n" line ends required and then read as "\n"), their exit statuses and every file
# they leave, byte for byte.
set -uo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
wine_run=("$here/../cmake/wine-run.sh" "$windows_build/wine-prefix")
for f in "$linux_build/pakex" "$linux_build/make-sample-image" "$windows_build/pakex.exe"; do
    [ -x "$f" ] || [ -f "$f" ] || { echo "compare-windows: $f is missing (build both presets first)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/start"
(
    cd "$work/start"
    "$linux_build/make-sample-image" one.bin >/dev/null
    "$linux_build/make-sample-image" --2mbit two.bin >/dev/null
    seq 1 1500 > OEM1.BIN
    cp one.bin "ïmage ß.bin"
    cp one.bin stale.bin
    # A stale checksum: the run has something to write back.
    printf '\x00' | dd of=stale.bin bs=1 seek=$((0x1EFFE)) conv=notrunc status=none
) || exit 2

passed=0
failed=0

# run SIDE DIR INPUT ENV ARGS...: runs pakex in DIR; leaves out, err and status beside DIR.
run() {
    local side=$1 dir=$2 input=$3 env=$4
    shift 4
    local -a program
    if [ "$side" = linux ]; then program=("$linux_build/pakex"); else program=("${wine_run[@]}" "$windows_build/pakex.exe"); fi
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

# check NAME EDITED INPUT ENV ARGS...: one command line on both sides, from the same files.
# EDITED names the file the run must change (so that two runs failing alike do not pass), or -.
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
    if [ "$edited" != - ] && { [ ! -f "linux/$edited" ] || cmp -s "linux/$edited" "$work/start/$edited"; }; then
        echo "    $edited was not made or changed"
        ok=0
    fi
    if ! diff -r linux windows >diff.txt; then
        echo "    the files differ:"
        head -20 diff.txt
        ok=0
    fi
    cd "$work" || exit 2
    if [ $ok = 1 ]; then
        echo "ok:   $name"
        passed=$((passed + 1))
    else
        echo "FAIL: $name (pakex $*)"
        failed=$((failed + 1))
    fi
}

check "listing a 1 Mbit image" - "" "" one.bin /d
check "listing a 2 Mbit image" - "" "" two.bin /d
check "listing the image that _last names" - "" "_last=two" /d
check "listing an image with a non-ASCII name and a blank" - "" "" "ïmage ß.bin" /d
check "adding a packed module" one.bin "" "" one.bin /oem1 OEM1.BIN
check "adding a module to an image with a non-ASCII name" "ïmage ß.bin" "" "" "ïmage ß.bin" /oem1 OEM1.BIN
check "adding a module to a 2 Mbit image" two.bin "" "" two.bin /oem1 OEM1.BIN
check "releasing a module" one.bin "" "" one.bin /vga release
check "extracting a module to a name typed at the prompt" VGA.OUT "VGA.OUT" "" one.bin /vga extract
check "writing back a stale checksum" stale.bin "" "" stale.bin /ncr release
check "refusing a missing module file" - "" "" one.bin /oem1 MISSING.BIN
check "refusing a missing image" - "" "" none.bin /d

echo "compare-windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
