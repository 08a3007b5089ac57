#pragma once
// The mutator of the image fuzz targets: the input is a whole image and keeps its length, so
// that the 1 Mbit and 2 Mbit seeds stay images of their layout and the damage lands in members,
// headers, the chain and the boot block rather than in the probe's length test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace pakex::fuzz {

// A few bytes set, a run copied from elsewhere in the image, or a 32-bit field overwritten with
// a value the chain cares about; the length never changes.
inline std::size_t mutate_image_in_place(std::uint8_t* data, std::size_t size, unsigned seed) {
    if (size == 0) return 0;
    std::srand(seed);
    const auto pick = [size] { return static_cast<std::size_t>(std::rand()) % size; };
    const int edits = 1 + std::rand() % 4;
    for (int e = 0; e < edits; ++e) {
        switch (std::rand() % 3) {
            case 0: data[pick()] = static_cast<std::uint8_t>(std::rand()); break;
            case 1: {
                const std::size_t from = pick(), to = pick();
                const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(1 + std::rand() % 64), size - from, size - to});
                std::memmove(data + to, data + from, n);
                break;
            }
            default: {
                static constexpr std::uint32_t kValues[] = {0, 0xFFFFFFFFu, 0x10000, 0xFFFF, 0x8000, 0x7FFFFFFF, 1};
                const std::size_t at = pick();
                if (at + 4 > size) break;
                const std::uint32_t v = kValues[static_cast<unsigned>(std::rand()) % std::size(kValues)];
                for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
            }
        }
    }
    return size;
}


}  // namespace pakex::fuzz
