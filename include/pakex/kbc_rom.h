#pragma once
// The keyboard-controller ROM: stored raw at the start of the area of a 2 Mbit image and
// recognised by its signature.
#include <cstddef>
#include <cstdint>

namespace pakex {

// Length of the ROM whose first `available` bytes are at `bytes`, or 0 when they are no ROM.
// Never reads past `available`.
std::uint32_t kbc_rom_length(const std::uint8_t* bytes, std::size_t available);

}  // namespace pakex
