#!/usr/bin/env bash
# check-windows-zip.sh WINDOWS_BUILD VERSION [WEB_BUILD]: makes the Windows download in a Windows
# build directory (cpack -G ZIP) and checks it: pakex-VERSION-win64.zip holds one folder with the
# three programs, README.txt, their manuals and the licence, every text with CR LF line ends, and,
# when the build was given a build of the page (WEB_BUILD), the page in web/, the same bytes as
# that build's and its module loading under Node; unpacked
# into a fresh directory, every program runs from there under wine, and the examples of README.txt
# (the lines "C:\BIOS> COMMAND") run as a batch file in a Command Prompt, one after the other, on
# a sample image with a real VGA BIOS and PCI ROM (Debian's seabios), a picture and microcode
# updates.
set -uo pipefail
build=$(cd "$1" && pwd)
version=$2
web_build=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
wine_run=("$here/../cmake/wine-run.sh" "$build/wine-prefix")
# shellcheck source=tools/sample-files.sh
. "$here/sample-files.sh"
need_sample_file_tools check-windows-zip || exit 2
roms=/usr/share/seabios
for rom in "$roms/vgabios-stdvga.bin" "$roms/vgabios-cirrus.bin"; do
    [ -f "$rom" ] || { echo "check-windows-zip: $rom is missing (Debian's seabios; tools/install-deps.sh --test)" >&2; exit 2; }
done

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

name="pakex-$version-win64"
zip="$build/$name.zip"
rm -f "$zip"
(cd "$build" && cpack -G ZIP >/dev/null) || { echo "check-windows-zip: cpack -G ZIP failed" >&2; exit 1; }
[ -f "$zip" ] || { echo "check-windows-zip: cpack made no $zip" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
(cd "$root" && cmake -E tar xf "$zip") || { echo "check-windows-zip: $zip does not unpack" >&2; exit 1; }
folder="$root/$name"

expected="LICENSE.txt README.txt pakex-image.exe pakex-image.txt pakex-lzh.exe pakex-lzh.txt pakex.exe pakex.txt"
[ -n "$web_build" ] && expected="$expected web web/index.html web/pakex.mjs"
found=$(cd "$root" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ')
want="$name $(for f in $expected; do printf '%s/%s ' "$name" "$f"; done)"
[ "$found" = "$want" ] || fail "the zip holds: $found; expected: $want"

for text in "$folder"/*.txt; do
    lines=$(tr -cd '\n' <"$text" | wc -c)
    [ "$lines" -gt 0 ] && [ "$(grep -c $'\r$' "$text")" = "$lines" ] ||
        fail "$(basename "$text"): not every one of its $lines lines ends in CR LF"
done

if [ -n "$web_build" ]; then
    for file in index.html pakex.mjs; do
        cmp -s "$folder/web/$file" "$web_build/web/$file" || fail "web/$file is not the page build's $file"
    done
    grep -q 'web\\index.html' "$folder/README.txt" || fail "README.txt does not say where the page is"
    node --input-type=module -e "
        const { load } = await import('$folder/web/pakex.mjs');
        const image = (await load()).open(new Uint8Array(1024), 'tiny.bin');
        if (image.opened.refusal !== 'too_short') throw new Error('the module did not read the image');" ||
        fail "the page's module in the zip does not load"
fi

cd "$folder" || exit 1
for program in pakex pakex-lzh pakex-image; do
    line=$("${wine_run[@]}" "$program.exe" --version)
    [ "$line" = "$program $version"$'\r' ] || fail "$program.exe --version printed: $line"
done
seq 1 3000 >PLAIN.TXT
"${wine_run[@]}" pakex-lzh.exe pack PLAIN.TXT PLAIN.LZH >/dev/null 2>&1 &&
    "${wine_run[@]}" pakex-lzh.exe unpack PLAIN.LZH UNPACKED.TXT >/dev/null &&
    cmp -s PLAIN.TXT UNPACKED.TXT || fail "pakex-lzh.exe did not pack and unpack PLAIN.TXT"

# The files README.txt names: a 2 Mbit image whose logo is a picture (the sample's is patterned
# bytes), a picture for the new logo, two option ROMs and a file of microcode updates.
"${wine_run[@]}" "$build/make-sample-image.exe" --2mbit MYBIOS.BIN >/dev/null || fail "make-sample-image.exe failed"
make_pictures
"${wine_run[@]}" pakex-image.exe png2bmp stripes.png STRIPES.BMP >/dev/null &&
    "${wine_run[@]}" pakex.exe MYBIOS.BIN /logo STRIPES.BMP >/dev/null 2>&1 || fail "the sample image got no logo"
mv gradient.png NEWLOGO.PNG
cp "$roms/vgabios-stdvga.bin" VGABIOS.BIN
cp "$roms/vgabios-cirrus.bin" NETBOOT.ROM
{ microcode_update 0x2B 0x652 0x10; microcode_update 0x40 0x6F6 0x01; } >UPDATE.BIN

# Each example, then its status and the line itself.
examples=$(sed -n 's/^    C:\\BIOS> \(.*\)\r$/\1/p' README.txt)
[ "$(wc -l <<<"$examples")" -ge 10 ] || fail "README.txt has $(wc -l <<<"$examples") examples"
{
    printf '@echo off\r\n'
    while IFS= read -r example; do
        printf '%s\r\necho [status %%ERRORLEVEL%%] %s\r\n' "$example" "$example"
    done <<<"$examples"
} >EXAMPLES.BAT
# The extract example asks which VGA ROM (the second, VGABIOS.BIN) and the file name.
printf '2\r\nVGA.OUT\r\n' | "${wine_run[@]}" cmd /c EXAMPLES.BAT >examples.out 2>&1
sed 's/\r$//' examples.out >examples.txt
while IFS= read -r example; do
    status=$(grep -F "] $example" examples.txt | head -1 | sed 's/^\[status \([0-9]*\)\].*/\1/')
    expected_status=0
    case "$example" in *" diff "*) expected_status=1 ;; esac  # the images differ
    [ "$status" = "$expected_status" ] || fail "\"$example\" ended with status ${status:-(none)}"
done <<<"$examples"
if grep -nE "CAUTION|WARNING|Can't|not enough space|file not found|^Usage" examples.txt; then
    fail "an example printed a caution or an error (above)"
fi
cmp -s VGA.OUT VGABIOS.BIN || fail "the extract example did not give back VGABIOS.BIN"
grep -q "CPUID 000006F6" examples.txt || fail "the microcode listing or diff does not name CPUID 000006F6"
for picture in OLDLOGO.PNG CHECK.PNG; do [ -f "$picture" ] || fail "no $picture"; done
cmp -s <(pngtopam OLDLOGO.PNG) <(pngtopam CHECK.PNG) && fail "the logo did not change"

if [ "$failures" -ne 0 ]; then
    echo "--- the examples printed:"
    cat examples.txt
    exit 1
fi
echo "check-windows-zip: $name.zip holds the programs and texts${web_build:+ and the page}; they run from it under wine, README.txt's examples too"
