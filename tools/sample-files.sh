# Functions that make the files the Windows checks start from (sourced by compare-windows.sh and
# check-windows-zip.sh): CPU microcode updates, a keyboard-controller ROM and PNG pictures. The
# pictures are rendered by rsvg-convert (librsvg2-bin) and converted by netpbm; the real option
# ROMs come from Debian's seabios.

# need_sample_file_tools CALLER: says which of the programs used here is missing, and fails then.
need_sample_file_tools() {
    local tool rom
    for tool in rsvg-convert pngtopam pnmtopng pamdepth ppmtopgm od seq; do
        command -v "$tool" >/dev/null || { echo "$1: $tool is missing (tools/install-deps.sh --test)" >&2; return 1; }
    done
    for rom in /usr/share/seabios/vgabios-stdvga.bin /usr/share/seabios/vgabios-cirrus.bin; do
        [ -f "$rom" ] || { echo "$1: $rom is missing (Debian's seabios; tools/install-deps.sh --test)" >&2; return 1; }
    done
}

# le32 WORD: the 4 bytes of WORD, least significant first.
le32() {
    local w=$1
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((w & 255)) $((w >> 8 & 255)) $((w >> 16 & 255)) $((w >> 24 & 255)))"
}

# microcode_update REVISION CPUID FLAGS: a 2048-byte update in the processor maker's published form
# (header version 1, loader version 1), its words adding up to 0.
microcode_update() {
    local revision=$1 cpuid=$2 flags=$3 date=0x07152026 data sum word
    data=$(mktemp)
    seq "$revision" 9999 | head -c 2000 >"$data"
    sum=$((1 + revision + date + cpuid + 1 + flags))
    for word in $(od -An -tu4 -v "$data"); do sum=$((sum + word)); done
    for word in 1 "$revision" "$date" "$cpuid" $(((0x100000000 - (sum & 0xFFFFFFFF)) & 0xFFFFFFFF)) 1 "$flags" 0 0 0 0 0; do
        le32 "$word"
    done
    cat "$data"
    rm -f "$data"
}

# kbc_rom BLOCKS: a keyboard-controller ROM of 256 * BLOCKS + 40 bytes: the signature at byte 4,
# its length mark (33h CCh BLOCKS) at byte 20h, which byte 12 names.
kbc_rom() {
    local rom
    rom=$(mktemp)
    seq 1 9999 | head -c $((256 * $1 + 40)) >"$rom"
    patch_bytes "$rom" 4 '\xE3\x8E\x1C\x71\x16'
    patch_bytes "$rom" 12 '\x20'
    patch_bytes "$rom" 32 "\\x33\\xCC\\x$(printf '%02x' "$1")"
    cat "$rom"
    rm -f "$rom"
}

# patch_bytes FILE OFFSET BYTES: writes BYTES (printf escapes) over FILE from OFFSET on.
patch_bytes() {
    printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# Pictures of every form png2bmp reads: RGB with thousands of colours (so that libimagequant
# works on several threads), RGBA with alpha, eight stripes of equal size (colours equally
# popular, whose order is the sort's), a palette, grey and 16-bit channels.
make_pictures() {
    cat >gradient.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="320" height="200">
  <defs>
    <linearGradient id="sky" x2="1" y2="1">
      <stop offset="0" stop-color="#ff2000"/><stop offset="0.5" stop-color="#20ff40"/><stop offset="1" stop-color="#1020ff"/>
    </linearGradient>
    <radialGradient id="glow" cx="0.3" cy="0.4" r="0.6">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.9"/><stop offset="1" stop-color="#000000" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <rect width="320" height="200" fill="url(#sky)"/>
  <rect width="320" height="200" fill="url(#glow)"/>
  <circle cx="220" cy="90" r="50" fill="#ffd000" fill-opacity="0.6"/>
</svg>
SVG
    cat >stripes.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="160" height="40" shape-rendering="crispEdges">
  <rect x="0" width="20" height="40" fill="#ff0000"/><rect x="20" width="20" height="40" fill="#00ff00"/>
  <rect x="40" width="20" height="40" fill="#0000ff"/><rect x="60" width="20" height="40" fill="#ffff00"/>
  <rect x="80" width="20" height="40" fill="#ff00ff"/><rect x="100" width="20" height="40" fill="#00ffff"/>
  <rect x="120" width="20" height="40" fill="#808000"/><rect x="140" width="20" height="40" fill="#008080"/>
</svg>
SVG
    rsvg-convert -b '#000000' gradient.svg -o gradient.png
    sed 's|fill="url(#sky)"|fill="url(#sky)" fill-opacity="0.5"|' gradient.svg | rsvg-convert -o alpha.png
    rsvg-convert -b '#000000' stripes.svg -o stripes.png
    pngtopam stripes.png | pnmtopng >palette.png 2>/dev/null
    pngtopam gradient.png | ppmtopgm | pnmtopng >grey.png 2>/dev/null
    # -force: no narrower form even where the 16-bit channels would allow one.
    pngtopam gradient.png | pamdepth 65535 | pnmtopng -force >deep.png 2>/dev/null
    rm -f gradient.svg stripes.svg
}
