// update_crc against the bit-by-bit CRC-16/ARC at every length, alignment and split: the block
// method differs by length (table for short runs, carry-less folding for long ones where the CPU
// has it), so a fault shows up only at some lengths or offsets.
#include <gtest/gtest.h>

#include <random>

#include "lzh/codec_core.h"
#include "lzh_harness.h"
#include "pakex/bytes.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

// Kept apart from the code under test on purpose: one bit at a time, straight from the
// definition (reflected 0xA001, running CRC as the start value).
std::uint16_t bitwise_crc(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1);
    }
    return crc;
}

Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    Bytes data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    return data;
}

std::uint16_t block_crc(lzh::Codec& codec, std::uint16_t start, const std::uint8_t* bytes, std::size_t count) {
    codec.running_crc = start;
    codec.update_crc(bytes, count);
    return codec.running_crc;
}

}  // namespace

TEST(Crc16Blocks, EveryLengthUpTo600AtEveryAlignment) {
    const Bytes data = random_bytes(600 + 16, 11);
    lzh::Codec codec(nullptr);
    for (std::size_t align = 0; align < 16; ++align) {
        for (std::size_t length = 0; length <= 600; ++length) {
            const std::uint8_t* p = data.data() + align;
            // A non-zero start too: the running CRC enters the folding differently from the table.
            for (std::uint16_t start : {std::uint16_t{0}, std::uint16_t{0xB5A3}}) {
                ASSERT_EQ(block_crc(codec, start, p, length), bitwise_crc(start, p, length))
                    << "length " << length << " alignment " << align << " start " << start;
            }
        }
    }
}

TEST(Crc16Blocks, LargeBuffersWholeAndInOddPieces) {
    lzh::Codec codec(nullptr);
    std::mt19937 random(5);
    for (std::size_t length : {std::size_t{1} << 20, std::size_t{(1 << 20) - 1}, std::size_t{777777}, std::size_t{65536 + 63}}) {
        const Bytes data = random_bytes(length, static_cast<unsigned>(length));
        const std::uint16_t expected = bitwise_crc(0, data.data(), length);
        EXPECT_EQ(block_crc(codec, 0, data.data(), length), expected) << length;

        // The CRC carried across calls of odd sizes, short and long, lands where one call does.
        codec.running_crc = 0;
        std::size_t at = 0;
        while (at < length) {
            const std::size_t piece = std::min<std::size_t>(length - at, (random() % 9000) | 1u);
            codec.update_crc(data.data() + at, piece);
            at += piece;
        }
        EXPECT_EQ(codec.running_crc, expected) << length;
    }
}

TEST(Crc16Blocks, RunsOfOneByteValue) {
    // Long runs of 0x00 and 0xFF make the folded halves cancel or saturate; both must still agree.
    lzh::Codec codec(nullptr);
    for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
        for (std::size_t length : {std::size_t{128}, std::size_t{191}, std::size_t{4096}, std::size_t{100003}}) {
            const Bytes data(length, value);
            for (std::uint16_t start : {std::uint16_t{0}, std::uint16_t{0xFFFF}})
                EXPECT_EQ(block_crc(codec, start, data.data(), length), bitwise_crc(start, data.data(), length))
                    << int{value} << " " << length << " " << start;
        }
    }
}
