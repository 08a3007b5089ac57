// The whole-run fuzz targets' corpora replayed in-process with the targets' own checks: the
// seeds in fuzz/corpus/<flow>/ and the inputs of past findings in fuzz/regressions/<flow>/.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "run_helpers.h"
#include "whole_run_flows.h"

using namespace pakex;
namespace fz = pakex::fuzz;

namespace {

const std::filesystem::path kFuzzDir = std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz";

std::vector<std::filesystem::path> inputs_of(const std::string& folder, const std::string& flow) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir = kFuzzDir / folder / flow;
    if (!std::filesystem::is_directory(dir)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".img") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

fz::Bytes input_of(const std::filesystem::path& path) { return pakex::testing::read_file(path.string()); }

}  // namespace

TEST(WholeRunCorpus, EverySeedAndRegressionPassesItsTargetsChecks) {
    for (const fz::WholeRunFlow& flow : fz::all_whole_run_flows()) {
        const auto seeds = inputs_of("corpus", flow.name);
        EXPECT_GE(seeds.size(), 4u) << flow.name;
        std::vector<std::filesystem::path> all = seeds;
        const auto regressions = inputs_of("regressions", flow.name);
        all.insert(all.end(), regressions.begin(), regressions.end());
        for (const auto& path : all) {
            const fz::Bytes input = input_of(path);
            ASSERT_TRUE(fz::is_image_input(input.size())) << path;
            const fz::WholeRunReport report = fz::inspect_whole_run(flow, input.data(), input.size());
            EXPECT_TRUE(report.ran) << path;
            EXPECT_EQ(report.wrong, "") << path;
        }
    }
}

TEST(WholeRunCorpus, SeedsAreSoundImagesOnWhichTheirOptionWorks) {
    // A seed that already fails would leave the fuzzer nothing sound to damage.
    for (const fz::WholeRunFlow& flow : fz::all_whole_run_flows()) {
        for (const auto& path : inputs_of("corpus", flow.name)) {
            const fz::Bytes input = input_of(path);
            const fz::WholeRunReport report = fz::inspect_whole_run(flow, input.data(), input.size());
            const bool expected_refusal = path.filename() == "1mbit-full-8.img" ||  // no room for the add
                                          path.filename() == "2mbit-kbc-straddle-10.img";  // a KBC ROM is there
            EXPECT_EQ(report.run.status, expected_refusal ? 1 : 0) << path << report.run.err;
            EXPECT_EQ(report.run.err.empty(), !expected_refusal) << path << report.run.err;
        }
    }
}

TEST(WholeRunCorpus, TheChecksCatchWhatTheyLookFor) {
    const fz::Bytes seed = input_of(kFuzzDir / "corpus" / "run_release" / "1mbit-modules-0.img");
    // A release that works, checked as if it were a listing: the image changed.
    fz::WholeRunFlow as_listing = fz::release_flow();
    as_listing.changes_nothing = true;
    EXPECT_NE(fz::check_whole_run(as_listing, seed.data(), seed.size()).find("changes nothing"), std::string::npos);

    // An add that fails (the ready archive holds no option ROM) on an image whose checksum is
    // wrong: the run recomputes it, and only that may change, as the checksum rule says.
    fz::Bytes failing = input_of(kFuzzDir / "corpus" / "run_add" / "1mbit-full-8.img");
    failing[0x1EFFE] ^= 0x11;
    const fz::WholeRunReport report = fz::inspect_whole_run(fz::add_flow(), failing.data(), failing.size());
    EXPECT_EQ(report.run.status, 1) << report.run.out;
    EXPECT_EQ(report.wrong, "");
    fz::Bytes after = report.image_after;
    EXPECT_NE(after, fz::Bytes(failing.begin(), failing.end() - 4));
    EXPECT_TRUE(fz::only_checksum_recomputed(failing.data(), after));
    for (const std::size_t offset : {0x1EFFF, 0x1000, 0x1F000}) {
        after[offset] ^= 1;
        EXPECT_FALSE(fz::only_checksum_recomputed(failing.data(), after)) << offset;
        after[offset] ^= 1;
    }

    // Another front end's run through the runner hook: one that grows the image is caught.
    fz::WholeRunFlow growing = fz::listing_flow();
    growing.program = "grower";
    growing.runner = [](const std::vector<std::string>& args, const std::string&) {
        std::FILE* f = std::fopen(fz::kImageName, "ab");
        std::fputc(0, f);
        std::fclose(f);
        pakex::testing::RunResult r;
        r.status = args.front() == "grower" ? 0 : 2;
        return r;
    };
    const fz::WholeRunReport grown = fz::inspect_whole_run(growing, seed.data(), seed.size());
    EXPECT_EQ(grown.run.status, 0);
    EXPECT_EQ(grown.wrong.rfind("the image is 131073 bytes long after the run", 0), 0u) << grown.wrong;

    // Inputs of other lengths are not runs.
    EXPECT_FALSE(fz::inspect_whole_run(fz::release_flow(), seed.data(), seed.size() - 1).ran);
}

TEST(WholeRunCorpus, TheMutatorKeepsTheLength) {
    const fz::Bytes seed = input_of(kFuzzDir / "corpus" / "run_add" / "2mbit-slots-1.img");
    fz::Bytes data = seed;
    // libFuzzer's own mutation stands in as a region mutator that may shrink its region.
    const fz::RegionMutator shrinking = [](std::uint8_t* d, std::size_t size, std::size_t) -> std::size_t {
        d[0] ^= 0x5A;
        return size / 2;
    };
    std::size_t changed = 0;
    for (unsigned seed_value = 0; seed_value < 500; ++seed_value) {
        const fz::Bytes before = data;
        ASSERT_EQ(fz::mutate_keeping_length(data.data(), data.size(), data.size() + 1000, seed_value, shrinking),
                  seed.size());
        changed += data != before;
    }
    EXPECT_GT(changed, 400u);
    // An input of another length becomes an erased 1 Mbit image.
    fz::Bytes odd(1000, 0);
    odd.resize(fz::kOneMbit + 100);
    EXPECT_EQ(fz::mutate_keeping_length(odd.data(), 1000, odd.size(), 1, shrinking), fz::kOneMbit + fz::kControlBytes);
}
