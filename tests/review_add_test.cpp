// Add-flow cases found in review: walked members read in full, and an ISA load address that
// is consumed whatever becomes of its file.
#include <gtest/gtest.h>

#include "image_builder.h"
#include "run_helpers.h"

using namespace pakex::testing;

namespace {

std::string after_banner(const std::string& out) { return out.substr(out.find('\n') + 1); }

}  // namespace

// An over-full 1 Mbit area: the last member runs past area_limit but lies inside the window.
// The same-ROM test must see its real bytes, so the ROM already there is recognised (and the
// codec finds no damage in the copy).
TEST(ReviewAdd, SlotMemberPastTheAreaLimitIsReadWhole) {
    TempDir dir;
    const Bytes isa_rom = option_rom(4, 0x1111, 0x2222, 7);
    const Bytes old_member = stored_member("ISA.ROM", isa_rom, 0x40A4);
    ImageRecipe recipe;
    recipe.area_limit = 0xA000;
    // The ISA member starts 0x100 bytes before the limit and ends 0x300 bytes behind it.
    recipe.members.push_back(filler_member(0xA000 - 0x100 - 0x14B, 0x4012));
    recipe.members.push_back(old_member);
    write_file("IMG.BIN", build_image(recipe));
    const Bytes before = read_file("IMG.BIN");
    write_file("NEW.ROM", isa_rom);

    const RunResult r = run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/isa", "NEW.ROM"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "CAUTION : This [NEW.ROM] ISA ROM Exist\n!!! Combine ISA have some error.\n");
    EXPECT_EQ(read_file("IMG.BIN"), before);
}

// A refused ISA input still has its load address skipped: the run goes on with the next option.
TEST(ReviewAdd, RefusedIsaInputStillConsumesItsAddress) {
    TempDir dir;
    write_file("IMG.BIN", build_image(ImageRecipe{}));
    write_file("LOGO.LZH", stored_member("LOGO.BMP", pattern_bytes(0x300, 3), 0x4000));
    const RunResult r =
        run_pakex_in_process({"pakex", "/err", "IMG.BIN", "/isa", "IMG.BIN", "c800", "/logo", "LOGO.LZH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "CAUTION: IMG.BIN file is the BIOS image itself, not add it as a ROM\n\n"
              "!!! Combine ISA have some error.\n");
    EXPECT_EQ(after_banner(r.out), "Combine LOGO.LZH file to IMG.BIN...\n\n");
    const auto chain = read_chain(read_file("IMG.BIN"), 0x1014B, 0x1A000);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].name, "LOGO.BMP");
}
