// The pakex-image fuzz target's seeds replayed in-process: each seed is a sound image, and
// damaged copies of it (the kinds of damage the fuzzer makes, at fixed places) must each end
// with a report or a message, never a crash nor an exception the tool did not foresee.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "image_mutator.h"
#include "image_tool_harness.h"
#include "pakex/bytes.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

std::vector<std::filesystem::path> seeds() { return fuzz_seeds("image_tool"); }

}  // namespace

TEST(ImageToolFuzzCorpus, EverySeedIsASoundImage) {
    const auto paths = seeds();
    ASSERT_GE(paths.size(), 2u);
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        const RunResult list = run_image_tool_in_process({"pakex-image", "list", "--json", path.string()});
        ASSERT_EQ(list.status, 0) << list.err;
        const nlohmann::json doc = nlohmann::json::parse(list.out);
        bool packed = false;
        for (const auto& m : doc["members"]) packed = packed || m["method"] == "-lh5-";
        EXPECT_TRUE(packed) << "a seed without a packed member leaves the decoder out";
        const RunResult verify = run_image_tool_in_process({"pakex-image", "verify", path.string()});
        EXPECT_EQ(verify.status, 0) << verify.out;
    }
}

TEST(ImageToolFuzzCorpus, DamagedSeedsEndWithAReport) {
    for (const auto& path : seeds()) {
        SCOPED_TRACE(path.string());
        TempDir dir;
        const Bytes seed = read_file(path.string());
        const nlohmann::json doc = list_json(path.string());
        // Every header field of every member set to the values that break a walk or a decoder.
        int runs = 0;
        for (const auto& m : doc["members"]) {
            const std::uint32_t at = m["offset"];
            for (const std::uint32_t field : {0u, 7u, 11u, 21u, 30u, 40u}) {
                for (const std::uint32_t value : {0u, 0xFFFFFFFFu, 0x10000u, 0x7FFFFFFFu}) {
                    Bytes damaged = seed;
                    if (at + field + 4 > damaged.size()) continue;
                    write_u32(damaged.data() + at + field, value);
                    write_file("img.bin", damaged);
                    for (const char* command : {"list", "verify"}) {
                        const RunResult r = command[0] == 'l'
                                                ? run_image_tool_in_process({"pakex-image", "list", "--json", "img.bin"}, true)
                                                : run_image_tool_in_process({"pakex-image", "verify", "img.bin"}, true);
                        ASSERT_GE(r.status, 0);
                        ASSERT_LE(r.status, 2);
                        if (r.status == 2) {
                            EXPECT_FALSE(r.err.empty());
                        } else if (command[0] == 'l') {
                            EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
                        }
                        ++runs;
                    }
                }
            }
        }
        EXPECT_GT(runs, 100);
    }
}

// The targets' mutator aims where the tool looks: most of its changes land in a member header
// or the boot-block record, which hold a few hundred of the image's 131072 bytes.
TEST(ImageToolFuzzCorpus, TheMutatorAimsAtTheHeadersAndTheRecord) {
    const auto paths = seeds();
    ASSERT_FALSE(paths.empty());
    const Bytes seed = read_file(paths.front().string());
    const nlohmann::json doc = list_json(paths.front().string());
    std::vector<bool> aimed(seed.size(), false);
    for (const auto& m : doc["members"]) {
        const std::size_t at = m["offset"];
        for (std::size_t i = at; i < std::min(seed.size(), at + 40); ++i) aimed[i] = true;
    }
    const auto record = std::search(seed.begin() + static_cast<std::ptrdiff_t>(seed.size() - 0x10000), seed.end(),
                                    std::begin("*BBSS*"), std::end("*BBSS*") - 1);
    ASSERT_NE(record, seed.end());
    for (auto i = record; i < record + 32; ++i) aimed[static_cast<std::size_t>(i - seed.begin())] = true;
    int hits = 0;
    constexpr int kMutations = 400;
    for (unsigned s = 0; s < kMutations; ++s) {
        Bytes data = seed;
        ASSERT_EQ(pakex::fuzz::mutate_image_in_place(data.data(), data.size(), s), seed.size());
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (data[i] != seed[i] && aimed[i]) {
                ++hits;
                break;
            }
        }
    }
    EXPECT_GT(hits, kMutations / 2);
}
