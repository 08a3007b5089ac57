#pragma once
// The optimising -lh5- encoder: the cheapest sequence of literals and matches it can find, and
// block boundaries chosen by what the blocks cost. The parse is a shortest path over every
// literal and every match the window offers (lengths 3 to 256, for each length the nearest
// string), priced by the code lengths of the pass before; passes repeat while the output
// shrinks. One thread, no state kept between calls: the same input gives the same bytes on
// every machine.
#include <cstdint>
#include <span>
#include <vector>

namespace pakex::lzh {

struct OptimalEncoding {
    // The -lh5- data, as it follows a member header: blocks of 1 to 65535 symbols, codes of at
    // most 16 bits, the last byte completed with zero bits. Empty for empty input.
    std::vector<std::uint8_t> data;
    std::vector<std::uint32_t> block_symbols;  // the symbol count of each block, in order
};

OptimalEncoding encode_optimal(std::span<const std::uint8_t> input);

}  // namespace pakex::lzh
