// The converter fuzz targets' corpora and the inputs of their past findings, replayed with the
// targets' own checks.
#include <gtest/gtest.h>

#include <filesystem>

#include "convert_checks.h"
#include "run_helpers.h"

namespace {

std::vector<std::filesystem::path> inputs_of(const char* folder) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir = std::filesystem::path(PAKEX_FUZZ_CORPUS_DIR).parent_path() / folder;
    if (!std::filesystem::is_directory(dir)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    return files;
}

}  // namespace

TEST(ConvertFuzzCorpus, EveryInputPassesItsTargetsChecks) {
    const struct {
        std::vector<const char*> folders;
        std::string (*check)(const std::uint8_t*, std::size_t);
    } targets[] = {
        {{"corpus/bitmap", "regressions/bitmap"}, pakex::fuzz::check_bitmap},
        {{"corpus/mib"}, pakex::fuzz::check_mib},
    };
    for (const auto& target : targets) {
        std::size_t inputs = 0;
        for (const char* folder : target.folders) {
            for (const auto& path : inputs_of(folder)) {
                const std::vector<std::uint8_t> bytes = pakex::testing::read_file(path.string());
                EXPECT_EQ(target.check(bytes.data(), bytes.size()), "") << path;
                ++inputs;
            }
        }
        EXPECT_GT(inputs, 0u) << target.folders.front();
    }
}
