// The whole-run fuzz targets' corpora replayed in-process with the targets' own checks: the
// seeds in fuzz/corpus/<flow>/ and the inputs of past findings in fuzz/regressions/<flow>/.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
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

// A flow whose run is pakex's, followed by `then` (a fault planted after the real run).
fz::WholeRunFlow followed_by(fz::WholeRunFlow flow, std::function<void(pakex::testing::RunResult&)> then) {
    flow.runner = [then](const std::vector<std::string>& args, const std::string& script) {
        pakex::testing::RunResult run = pakex::testing::run_pakex_in_process(args, {}, script);
        then(run);
        return run;
    };
    return flow;
}

// Flips one byte of a file in place.
void flip(const std::string& path, std::size_t offset) {
    fz::Bytes bytes = pakex::testing::read_file(path);
    bytes.at(offset) ^= 0x40;
    pakex::testing::write_file(path, bytes);
}

// Flips a byte in the data of the image's last member, where the run left it.
void damage_last_member() {
    const fz::Bytes image = pakex::testing::read_file(fz::kImageName);
    const std::vector<std::size_t> headers = fz::member_headers(image.data(), image.size());
    ASSERT_FALSE(headers.empty());
    flip(fz::kImageName, headers.back() + 2 + image[headers.back()] + 5);
}

// The check `flow` makes of `input` starts with `expected`.
void expect_caught(const fz::WholeRunFlow& flow, const fz::Bytes& input, const std::string& expected) {
    const std::string wrong = fz::check_whole_run(flow, input.data(), input.size());
    EXPECT_EQ(wrong.rfind(expected, 0), 0u) << "expected: " << expected << "\ngot: " << wrong;
}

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
    as_listing.image_change = fz::ImageChange::nothing;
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

    // A checksum recomputed at the end of another page than the one the record places.
    fz::Bytes elsewhere(failing.begin(), failing.end() - 4);
    ASSERT_EQ(fz::checksum_offset(elsewhere.data(), elsewhere.size()), std::optional<std::size_t>(0x1EFFE));
    const std::uint8_t old_first = elsewhere[0x1DFFE];
    elsewhere[0x1DFFE] = fz::byte_sum(elsewhere.data(), 0x1DFFE);
    elsewhere[0x1DFFF] = static_cast<std::uint8_t>(elsewhere[0x1DFFF] + elsewhere[0x1DFFE] - old_first);
    EXPECT_FALSE(fz::only_checksum_recomputed(failing.data(), elsewhere));

    // Inputs of other lengths are not runs.
    EXPECT_FALSE(fz::inspect_whole_run(fz::release_flow(), seed.data(), seed.size() - 1).ran);
}

// Each check of a successful option fires on a fault planted after pakex's own run.
TEST(WholeRunCorpus, TheChecksOfASuccessfulOptionCatchWhatTheyLookFor) {
    const fz::Bytes release_seed = input_of(kFuzzDir / "corpus" / "run_release" / "1mbit-modules-0.img");
    const fz::Bytes extract_seed = input_of(kFuzzDir / "corpus" / "run_extract" / "1mbit-modules-5.img");
    const fz::Bytes add_seed = input_of(kFuzzDir / "corpus" / "run_add" / "1mbit-modules-0.img");
    for (const fz::Bytes* seed : {&release_seed, &extract_seed, &add_seed}) ASSERT_TRUE(fz::is_image_input(seed->size()));

    // A release that damages a member it did not release, or puts another in.
    expect_caught(followed_by(fz::release_flow(), [](auto&) { damage_last_member(); }), release_seed,
                  "the release reported 1 module(s) released, but 2 left the chain");
    expect_caught(followed_by(fz::release_flow(),
                              [](auto&) {
                                  pakex::testing::write_file("EXTRA.BIN", fz::Bytes(300, 7));
                                  pakex::testing::run_pakex_in_process({"pakex", fz::kImageName, "/oem7", "EXTRA.BIN"});
                                  std::filesystem::remove("EXTRA.BIN");
                              }),
                  release_seed, "after the release the chain holds a member");
    // A release that reports its module released but leaves it.
    expect_caught(followed_by(fz::release_flow(),
                              [&](auto&) { pakex::testing::write_file(fz::kImageName, {release_seed.begin(), release_seed.end() - 4}); }),
                  release_seed, "the release reported 1 module(s) released, but 0 left the chain");
    // A release that finds nothing and changes the image all the same.
    expect_caught(followed_by(fz::release_flow(),
                              [&](pakex::testing::RunResult& run) {
                                  run.out = "Can't found [Logo] ROM...\n";
                              }),
                  release_seed, "the image changed, though the release found nothing to release");
    // An extraction that changes the image beyond its checksum, or writes other bytes.
    expect_caught(followed_by(fz::extract_flow(), [](auto&) { damage_last_member(); }), extract_seed,
                  "the image changed beyond its checksum");
    expect_caught(followed_by(fz::extract_flow(),
                              [&](auto&) {
                                  for (const char* name : {"OUT.BIN", "1OUT.BIN"})
                                      if (std::filesystem::exists(name)) flip(name, 0);
                              }),
                  extract_seed, "the extracted file holds");
    // A member whose header has no room for a CRC is extracted as it decodes; other bytes are
    // still caught.
    const fz::Bytes no_crc_input = input_of(kFuzzDir / "regressions" / "run_extract" / "member-without-room-for-a-crc.img");
    EXPECT_EQ(fz::check_whole_run(fz::extract_flow(), no_crc_input.data(), no_crc_input.size()), "");
    expect_caught(followed_by(fz::extract_flow(),
                              [&](auto&) {
                                  for (const char* name : {"OUT.BIN", "1OUT.BIN"})
                                      if (std::filesystem::exists(name)) flip(name, 0);
                              }),
                  no_crc_input, "the extracted file holds");
    // An add that also takes another module out, or changes its input file.
    expect_caught(followed_by(fz::add_flow(),
                              [&](auto&) { pakex::testing::run_pakex_in_process({"pakex", fz::kImageName, "/logo", "release"}); }),
                  add_seed, "the add changed or removed a member it did not replace");
    expect_caught(followed_by(fz::add_flow(), [&](auto&) { flip("M.BIN", 0); }), add_seed, "the run changed its input file M.BIN");
    // An archive put in as it is keeps its own type word in the place of the module it replaces
    // ("/oem3 N.LZH"); a module of another kind taken out besides is still caught.
    const fz::Bytes archive_input = input_of(kFuzzDir / "regressions" / "run_add" / "oem3-archive-keeps-its-own-type-word.img");
    EXPECT_EQ(fz::check_whole_run(fz::add_flow(), archive_input.data(), archive_input.size()), "");
    expect_caught(followed_by(fz::add_flow(),
                              [&](auto&) { pakex::testing::run_pakex_in_process({"pakex", fz::kImageName, "/pci", "release"}, {}, "A"); }),
                  archive_input, "the add changed or removed a member it did not replace");
    // None of them without the fault.
    EXPECT_EQ(fz::check_whole_run(fz::release_flow(), release_seed.data(), release_seed.size()), "");
    EXPECT_EQ(fz::check_whole_run(fz::extract_flow(), extract_seed.data(), extract_seed.size()), "");
    EXPECT_EQ(fz::check_whole_run(fz::add_flow(), add_seed.data(), add_seed.size()), "");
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
