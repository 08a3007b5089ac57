// The -lh5- encoder: the packing ratio, the match finder's parse, the
// block encoder's code building and block boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pack_harness.h"
#include "image_builder.h"
#include "lzh/encoder_state.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

TEST(PackingRatio, TenthsOfAPercentRoundedToNearest) {
    struct Case {
        std::uint32_t compressed, original, ratio;
    };
    const Case cases[] = {
        {10, 100, 100},        {3, 3, 1000},           {0, 0, 0},          {1, 3, 333},
        {2, 3, 667},           {5, 1000, 5},           {1, 2000, 1},       {1, 2001, 0},
        {4000000000u, 4000000000u, 1000}, {429496729u, 4294967295u, 100},  {429496730u, 4294967295u, 100},
        {0xFFFFFFFFu, 1, 0},   {77945, 300000, 260},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lzh::packing_ratio(c.compressed, c.original), c.ratio) << c.compressed << "/" << c.original;
}

// Runs the encoder alone on `input` and returns the encoder state and the packed bytes.
struct EncodeRun {
    TempDir dir;
    PackHarness harness;
    std::vector<std::uint8_t> packed;

    void encode(const std::vector<std::uint8_t>& input, bool show_progress = true) {
        packed = harness.encode(input, show_progress);
    }
    lzh::EncoderState& state() { return *harness.core().encoder; }
};

TEST(MatchFinder, EightEqualBytesAreALiteralAndAMatchOfSevenThenStored) {
    EncodeRun run;
    run.encode(std::vector<std::uint8_t>(8, 'x'));
    const lzh::EncoderState& es = run.state();
    EXPECT_TRUE(es.store_fallback);
    // Packed bytes reach the stream only while fewer than the input's 8 have been written.
    EXPECT_EQ(run.packed.size(), 8u);
    EXPECT_EQ(run.harness.core().compressed_size, 8u);
    // One group: flag byte with the second symbol marked, 'x', then length 7 - 3 and distance
    // code 0 (distance 1), high byte first.
    ASSERT_EQ(es.symbol_fill, 5);
    const std::vector<std::uint8_t> queued(es.symbol_buffer.begin(), es.symbol_buffer.begin() + 5);
    EXPECT_EQ(queued, (std::vector<std::uint8_t>{0x40, 'x', 4, 0, 0}));
    EXPECT_EQ(run.harness.core().original_size, 8u);
}

TEST(MatchFinder, EmptyInputQueuesNothingAndFallsBack) {
    EncodeRun run;
    run.encode({});
    EXPECT_TRUE(run.state().store_fallback);
    EXPECT_EQ(run.state().symbol_fill, 0);
    EXPECT_TRUE(run.packed.empty());
    EXPECT_EQ(run.harness.core().compressed_size, 0u);
}

TEST(MatchFinder, OneDotPerWindowSlide) {
    const std::pair<std::size_t, std::size_t> cases[] = {
        {1, 0}, {8191, 0}, {8192, 1}, {8448, 1}, {16383, 1}, {16384, 2}, {20000, 2}, {40960, 5},
    };
    for (const auto& [size, dots] : cases) {
        EncodeRun run;
        // Packable input: a fallback to stored would end the parse, and the dots, early.
        run.encode(de_bruijn_text(21, size));
        EXPECT_FALSE(run.state().store_fallback && size > 3) << size;
        const std::string err = run.harness.err();
        EXPECT_EQ(std::count(err.begin(), err.end(), '.'), static_cast<long>(dots)) << size;
        EXPECT_EQ(err, std::string(dots, '.')) << size;
    }
    EncodeRun quiet;
    quiet.encode(de_bruijn_text(21, 20000), false);
    EXPECT_EQ(quiet.harness.err(), "");
}

TEST(MatchFinder, CountsAndCrcCoverEveryInputByte) {
    const std::vector<std::uint8_t> input = pattern_bytes(50000, 9);
    EncodeRun run;
    run.encode(input);
    EXPECT_EQ(run.harness.core().original_size, input.size());
    EXPECT_EQ(run.harness.core().running_crc, lzh::crc16(input.data(), input.size()));
}

TEST(BlockEncoder, AFullBlockHolds14544Symbols) {
    // No 3-byte string repeats within the window, so every symbol is a literal and the first
    // block ends at the first group that starts with 16360 bytes of the queue in use.
    EncodeRun run;
    run.encode(de_bruijn_text(21, 30000));
    ASSERT_FALSE(run.state().store_fallback);
    ASSERT_GE(run.packed.size(), 2u);
    EXPECT_EQ((run.packed[0] << 8) | run.packed[1], 14544);
    EXPECT_EQ(run.harness.core().compressed_size, run.packed.size());
}

TEST(BlockEncoder, LimitsFibonacciDepthsToACompleteCodeOf16Bits) {
    PackHarness harness;
    lzh::encoder_state(harness.codec().encoder);
    lzh::Codec& codec = harness.core();
    constexpr unsigned n = 22;
    std::array<std::uint16_t, lzh::kHuffmanNodes> freq{};
    std::array<std::uint8_t, lzh::kCodeSymbols> len{};
    std::array<std::uint16_t, lzh::kCodeSymbols> code{};
    freq[0] = freq[1] = 1;
    for (unsigned i = 2; i < n; ++i) freq[i] = static_cast<std::uint16_t>(freq[i - 1] + freq[i - 2]);
    const std::array<std::uint16_t, lzh::kHuffmanNodes> weights = freq;
    const unsigned root = lzh::build_code(codec, n, freq.data(), len.data(), code.data());
    EXPECT_GE(root, n);
    EXPECT_EQ(freq[root], 46367);  // the sum of the weights
    const std::string err = harness.err();
    ASSERT_FALSE(err.empty());
    for (std::size_t i = 0; i < err.size(); i += 2) EXPECT_EQ(err.substr(i, 2), "17");

    unsigned long kraft = 0;
    for (unsigned i = 0; i < n; ++i) {
        ASSERT_GE(len[i], 1) << i;
        ASSERT_LE(len[i], 16) << i;
        kraft += 1ul << (16 - len[i]);
    }
    EXPECT_EQ(kraft, 65536ul);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) {
            if (weights[i] > weights[j]) {
                EXPECT_LE(len[i], len[j]) << i << " " << j;
            }
            if (i == j || len[i] > len[j]) continue;
            // Canonical and prefix-free: the shorter code is not a prefix of the longer one.
            EXPECT_NE(code[j] >> (len[j] - len[i]), code[i]) << i << " " << j;
        }
}

TEST(BlockEncoder, CodeOfTwoEqualWeightsIsOneBitEach) {
    PackHarness harness;
    lzh::encoder_state(harness.codec().encoder);
    lzh::Codec& codec = harness.core();
    std::array<std::uint16_t, 2 * lzh::kPosSymbols - 1> freq{};
    std::array<std::uint8_t, lzh::kLenSymbols> len{};
    std::array<std::uint16_t, lzh::kLenSymbols> code{};
    freq[3] = 5;
    freq[9] = 5;
    EXPECT_EQ(lzh::build_code(codec, lzh::kPosSymbols, freq.data(), len.data(), code.data()), 14u);
    EXPECT_EQ(len[3], 1);
    EXPECT_EQ(len[9], 1);
    EXPECT_EQ(code[3], 0);
    EXPECT_EQ(code[9], 1);
    EXPECT_EQ(harness.err(), "");
    // A single symbol is its own root and takes no bits.
    std::array<std::uint16_t, 2 * lzh::kPosSymbols - 1> one{};
    one[7] = 3;
    EXPECT_EQ(lzh::build_code(codec, lzh::kPosSymbols, one.data(), len.data(), code.data()), 7u);
    EXPECT_EQ(len[7], 0);
    EXPECT_EQ(code[7], 0);
}

}  // namespace
