# Sourced by the packing benchmarks: a set of module-like inputs made from Debian's packages
# (installed by tools/install-deps.sh --bench) and from the project's own sample image, the
# kinds of data a BIOS image holds:
#   vga-*      VGA BIOS images (seabios)
#   sys-*      64 KB slices of SeaBIOS system BIOS images, x86 code and tables (seabios)
#   pxe-*      PCI network boot ROMs (ipxe-qemu)
#   efi-*      the first 64 KB of an EFI network ROM, mostly packed already (ipxe-qemu)
#   acpi-*     an ACPI table (seabios)
#   font-*     8x16 and 8x8 console fonts, bitmaps of glyphs (console-setup-linux)
#   logo-*     16-colour BMP logos, made by pakex-image png2bmp from pictures of images
#   sample-*   the members of the sample image (make-sample-image), microcode among them
# The set lives under build-encode-bench/data/module-set/, never in git; it is made once and
# is the same from run to run on one machine.

module_set_packages=(seabios ipxe-qemu console-setup-linux librsvg2-bin)

# Says which packages are missing and returns 1 when one is.
require_module_set_packages() {
    local p missing=()
    for p in "${module_set_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "missing packages: ${missing[*]} (bash tools/install-deps.sh --bench as root)" >&2
    return 1
}

# slice FILE OFFSET COUNT OUT: COUNT bytes of FILE from OFFSET.
slice() { tail -c +$(($2 + 1)) "$1" | head -c "$3" > "$4"; }

# Makes the set with the programs in BIN (pakex-image, make-sample-image) and prints its directory.
module_set() {
    local root=$1 bin=$2 dir="$1/build-encode-bench/data/module-set"
    if [ ! -f "$dir/.complete" ]; then
        rm -rf "$dir" "$dir.work"
        mkdir -p "$dir" "$dir.work"
        local s=/usr/share/seabios q=/usr/lib/ipxe/qemu f=/usr/share/consolefonts v
        for v in ati bochs-display cirrus stdvga ramfb; do cp "$s/vgabios-$v.bin" "$dir/vga-$v.bin"; done
        slice "$s/bios.bin" 0 65536 "$dir/sys-bios-0.bin"
        slice "$s/bios.bin" 65536 65536 "$dir/sys-bios-1.bin"
        slice "$s/bios-256k.bin" 131072 65536 "$dir/sys-256k-2.bin"
        slice "$s/bios-256k.bin" 196608 65536 "$dir/sys-256k-3.bin"
        slice "$s/bios-microvm.bin" 65536 65536 "$dir/sys-microvm-1.bin"
        cp "$s/acpi-dsdt.aml" "$dir/acpi-dsdt.bin"
        for v in e1000 rtl8139 virtio pcnet; do cp "$q/pxe-$v.rom" "$dir/pxe-$v.bin"; done
        slice "$q/efi-virtio.rom" 0 65536 "$dir/efi-virtio.bin"
        for v in Lat15-VGA16 Lat15-VGA8 Uni2-VGA16 Lat2-Terminus16; do gzip -dc "$f/$v.psf.gz" > "$dir/font-$v.bin"; done
        "$bin/make-sample-image" --2mbit "$dir.work/sample.rom" >/dev/null
        "$bin/pakex-image" unpack "$dir.work/sample.rom" "$dir.work/sample" >/dev/null
        local m
        for m in "$dir.work"/sample/[0-9]*; do cp "$m" "$dir/sample-$(basename "$m" | tr 'A-Z.' 'a-z-').bin"; done
        # Pictures with the flat areas, edges and text of a logo: the map of the sample image,
        # and of the same image as the set's VGA BIOS module would make it, at two sizes.
        "$bin/pakex-image" map "$dir.work/sample.rom" "$dir.work/map.svg" >/dev/null
        rsvg-convert -w 640 -h 480 -b white "$dir.work/map.svg" -o "$dir.work/map-640.png"
        rsvg-convert -w 320 -h 200 -b white "$dir.work/map.svg" -o "$dir.work/map-320.png"
        "$bin/pakex-image" png2bmp "$dir.work/map-640.png" "$dir/logo-map-640.bin" >/dev/null
        "$bin/pakex-image" png2bmp "$dir.work/map-320.png" "$dir/logo-map-320.bin" --dither >/dev/null
        rm -rf "$dir.work"
        touch "$dir/.complete"
    fi
    echo "$dir"
}
