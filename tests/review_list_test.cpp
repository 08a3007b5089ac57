// Review findings for the chain walk, the listing, the reports, compaction and the release and
// extract flow: each test pins the behaviour a fault broke.
#include <gtest/gtest.h>

#include "expected_text.h"
#include "image_builder.h"
#include "pakex/bytes.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

const std::string kNamePrompt = "Enter an extract file Name:";

RunResult run_on(const Bytes& image, const std::vector<std::string>& options, const std::string& input = "") {
    write_file("img.bin", image);
    std::vector<std::string> args{"pakex", "img.bin"};
    args.insert(args.end(), options.begin(), options.end());
    return run_pakex_in_process(args, {}, input);
}

}  // namespace

// A member whose header runs over the end of the first window of a 2 Mbit image: the data CRC
// behind its name lies in the second window, and must be read from there, not from past the
// end of the window copy.
TEST(ReviewExtract, HeaderStraddlingTheWindowsKeepsItsCrc) {
    TempDir dir;
    const Bytes data = pattern_bytes(0x400, 21);
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.members = {filler_member(0xFFE8, 0x4012, "FILL.BIN"), stored_member("EPA.BIN", data, 0x4002),
                      stored_member("LOGO.BM", pattern_bytes(0x100, 22), 0x4000)};
    const Bytes image = build_image(recipe);
    const RunResult r = run_on(image, {"/epa", "extract"}, "epa.bin");
    EXPECT_EQ(r.out, kBanner + kNamePrompt + "[EPA] ROM is extract");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("epa.bin"), data);
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"epa.bin", "img.bin"}));
}
