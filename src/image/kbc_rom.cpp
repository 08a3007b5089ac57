#include "pakex/kbc_rom.h"

namespace pakex {

std::uint32_t kbc_rom_length(const std::uint8_t* bytes, std::size_t available) {
    static constexpr std::uint8_t kSignature[5] = {0xE3, 0x8E, 0x1C, 0x71, 0x16};
    if (available < 13) return 0;
    const std::size_t c = bytes[12];
    for (int i = 0; i < 5; ++i) {
        if (bytes[4 + i] != kSignature[i]) return 0;
    }
    if (c + 3 > available) return 0;
    if (bytes[c] != 0x33 || bytes[c + 1] != 0xCC) return 0;
    return 256u * bytes[c + 2] + static_cast<std::uint32_t>(c) + 8u;
}

}  // namespace pakex
