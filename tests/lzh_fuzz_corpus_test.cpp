// The fuzzer's seed corpus replayed in-process: every seed is a valid member, so each must
// decode to the CRC its header carries, through the same entry the fuzz target uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lzh/fuzz_entry.h"
#include "pakex/bytes.h"
#include "run_helpers.h"

using namespace pakex;

TEST(FuzzCorpus, EverySeedDecodesToItsCrc) {
    const std::filesystem::path dir =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus" / "decoder";
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().string());
        const std::vector<std::uint8_t> bytes = pakex::testing::read_file(entry.path().string());
        ASSERT_GT(bytes.size(), 27u);
        const unsigned name_length = bytes[21];
        const std::uint16_t stored_crc = read_u16(&bytes[22 + name_length]);
        const lzh::FuzzOutcome outcome = lzh::fuzz_one_member(bytes.data(), bytes.size());
        EXPECT_TRUE(outcome.decoded) << outcome.fatal;
        EXPECT_EQ(outcome.fatal, "");
        if (read_u32(&bytes[11]) <= lzh::kFuzzMaxOutput) {
            EXPECT_EQ(outcome.crc, stored_crc);
        }
        ++seeds;
    }
    EXPECT_GE(seeds, 5);
}

TEST(FuzzCorpus, BrokenInputsEndAsFatalErrors) {
    // A seed cut at every length: each prefix either decodes (the data reads as 0xFF and zero
    // bits) or ends with a message; none may crash.
    const std::filesystem::path seed =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz" / "corpus" / "decoder" / "corpus-015.lzh";
    const std::vector<std::uint8_t> bytes = pakex::testing::read_file(seed.string());
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        const lzh::FuzzOutcome outcome = lzh::fuzz_one_member(bytes.data(), cut);
        if (cut < 2) {
            EXPECT_FALSE(outcome.decoded);
        } else if (!outcome.decoded) {
            EXPECT_NE(outcome.fatal, "") << cut;
        }
    }
}
