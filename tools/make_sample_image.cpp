// Writes a sample 1 Mbit image for trying pakex out: a system BIOS, three modules and free
// space, with a valid checksum.
#include <cstdio>
#include <string>

#include "image_builder.h"

int main(int argc, char** argv) {
    using namespace pakex::testing;
    const std::string path = argc > 1 ? argv[1] : "sample.bin";
    ImageRecipe recipe;
    recipe.layout = Layout::one_mbit;
    Bytes vga = pattern_bytes(0x1800, 1);
    vga[0] = 0x55;
    vga[1] = 0xAA;
    recipe.members.push_back(stored_member("VGA.BIN", vga, 0x4080));
    recipe.members.push_back(stored_member("LOGO.BMP", pattern_bytes(0x900, 2), 0x4000));
    recipe.members.push_back(stored_member("OEM0.BIN", pattern_bytes(0x400, 3), 0x4012));
    const Bytes image = build_image(recipe);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "Can't write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s: 1 Mbit sample image, %zu bytes\n", path.c_str(), image.size());
    return 0;
}
