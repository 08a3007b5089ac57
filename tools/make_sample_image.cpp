// Writes a sample image for trying pakex out: a system BIOS, a few modules (one of them CPU
// microcode) and free space, with boot-block microcode and a valid checksum.
//   make-sample-image [--2mbit] [PATH]
#include <cstdio>
#include <string>

#include "image_builder.h"

int main(int argc, char** argv) {
    using namespace pakex::testing;
    bool two_mbit = false;
    std::string path = "sample.bin";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--2mbit") {
            two_mbit = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("usage: %s [--2mbit] [PATH]\n"
                        "Writes a sample image (1 Mbit, or 2 Mbit with --2mbit) to PATH, sample.bin by default.\n",
                        argv[0]);
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Never taken for a file name: "--2mb" must not leave a file called that.
            std::fprintf(stderr, "%s: unknown option %s (try --help)\n", argv[0], arg.c_str());
            return 2;
        } else {
            path = arg;
        }
    }
    ImageRecipe recipe;
    recipe.layout = two_mbit ? Layout::two_mbit : Layout::one_mbit;
    if (two_mbit) recipe.system_bios_data = 0x12000;
    Bytes vga = pattern_bytes(0x1800, 1);
    vga[0] = 0x55;
    vga[1] = 0xAA;
    recipe.members.push_back(stored_member("VGA.BIN", vga, 0x4080));
    recipe.members.push_back(stored_member("LOGO.BMP", pattern_bytes(0x900, 2), 0x4000));
    recipe.members.push_back(stored_member("CPUCODE.BIN",
                                           concat({microcode_block(0x2A, 0x652, 0x10), microcode_block(0x13, 0x686, 0x04)}),
                                           0x4001));
    recipe.members.push_back(stored_member("OEM0.BIN", pattern_bytes(0x400, 3), 0x4012));
    // The boot block keeps its updates above the compressed area (which a 1 Mbit image has up to
    // 0xB000 of its top 64 KB), where releasing or adding a module never moves them; the record
    // points behind the first.
    const std::uint16_t first = two_mbit ? 0x7800 : 0xB000;
    const std::uint16_t step = two_mbit ? 0x800 : 0x1000;
    recipe.microcode_offset = static_cast<std::uint16_t>(first + (two_mbit ? 0x1000 : 0x800));
    recipe.boot_block_updates.push_back({first, microcode_block(0x31, 0x6B1, 0x00)});
    recipe.boot_block_updates.push_back({static_cast<std::uint16_t>(first + step), microcode_block(0x08, 0x6A0, 0x00)});
    const Bytes image = build_image(recipe);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "Can't write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s: %s sample image, %zu bytes\n", path.c_str(), two_mbit ? "2 Mbit" : "1 Mbit", image.size());
    return 0;
}
