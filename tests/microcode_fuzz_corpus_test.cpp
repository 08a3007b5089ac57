// The microcode fuzz target's seeds replayed in-process: each seed's microcode lists whole, and
// copies damaged inside the microcode module, its member header and the boot-block record each
// end with a listing or a message, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "image_tool_harness.h"
#include "pakex/bytes.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

std::vector<std::filesystem::path> seeds() { return fuzz_seeds("microcode"); }

// Run as the fuzz target runs it: an exception the tool did not foresee fails the test.
RunResult list(const std::string& path) { return run_image_tool_in_process({"pakex-image", "microcode", path, "list"}, true); }

}  // namespace

TEST(MicrocodeFuzzCorpus, EverySeedListsItsUpdatesSound) {
    const auto paths = seeds();
    ASSERT_GE(paths.size(), 2u);
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        const RunResult r = list(path.string());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("module "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("boot block "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("BAD"), std::string::npos) << r.out;
    }
}

TEST(MicrocodeFuzzCorpus, DamagedSeedsEndWithAListingOrAMessage) {
    for (const auto& path : seeds()) {
        SCOPED_TRACE(path.string());
        TempDir dir;
        const Bytes seed = read_file(path.string());
        const nlohmann::json doc = list_json(path.string());
        std::vector<std::uint32_t> places;
        for (const auto& m : doc["members"]) {
            if (m["type_word"] != 0x4001) continue;
            const std::uint32_t at = m["offset"];
            const std::uint32_t footprint = std::uint32_t{m["header_size"]} + 3u + std::uint32_t{m["compressed_size"]};
            for (std::uint32_t field : {0u, 7u, 11u, 21u}) places.push_back(at + field);
            for (std::uint32_t step = 0; step < footprint; step += 97) places.push_back(at + step);
        }
        const std::size_t top = seed.size() - 0x10000;
        for (std::uint32_t step = 0; step < 0x10000; step += 0x800) places.push_back(static_cast<std::uint32_t>(top + step + 4));
        ASSERT_GT(places.size(), 20u);
        int runs = 0;
        for (const std::uint32_t at : places) {
            for (const std::uint32_t value : {0u, 0xFFFFFFFFu, 0x10000u, 0x7FFFFFFFu}) {
                if (at + 4 > seed.size()) continue;
                Bytes damaged = seed;
                write_u32(damaged.data() + at, value);
                write_file("img.bin", damaged);
                const RunResult r = list("img.bin");
                ASSERT_GE(r.status, 0);
                ASSERT_LE(r.status, 2);
                if (r.status != 0) {
                    EXPECT_FALSE(r.err.empty()) << "at " << at;
                }
                ++runs;
            }
        }
        EXPECT_GT(runs, 100);
    }
}
