// pakex-image logo and png2bmp: a picture made into a BMP, added with pakex's "/logo" or "/epa",
// and drawn back from the image comes back as the BMP's pixels within the module's 6-bit
// precision; the refusals name what is wrong.
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "image_builder.h"
#include "picture_helpers.h"
#include "image_tool_harness.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

RunResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), "pakex-image");
    return run_image_tool_in_process(args);
}

logo::RgbImage read_picture(const std::string& path) {
    const Bytes png = read_file(path);
    const logo::Picture p = logo::read_png(png.data(), png.size(), logo::kMaxWidth, logo::kMaxHeight);
    EXPECT_TRUE(p.ok()) << p.error;
    return p.image;
}

}  // namespace

TEST(LogoCommand, RoundTripThroughPakexInBothForms) {
    TempDir dir;
    const logo::RgbImage picture = test_picture(96, 40);
    std::string why;
    write_file("picture.png", logo::write_png(picture, &why));
    struct Case {
        const char* form;
        std::vector<std::string> flags;
        const char* option;
        const char* item;
    };
    const std::vector<Case> cases = {{"logo", {}, "/logo", "LOGO BitMap"}, {"EPA", {"--epa"}, "/epa", "EPA pattern"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        write_file("img.bin", build_image(ImageRecipe{}));
        std::vector<std::string> to_bmp = {"png2bmp", "picture.png", "logo.bmp"};
        to_bmp.insert(to_bmp.end(), c.flags.begin(), c.flags.end());
        const RunResult made = tool(to_bmp);
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_NE(made.out.find(std::string("96 x 40 pixels")), std::string::npos) << made.out;

        const RunResult added = run_pakex_in_process({"pakex", "/err", "img.bin", c.option, "logo.bmp"});
        ASSERT_EQ(added.status, 0) << added.out << added.err;

        std::vector<std::string> back = {"logo", "img.bin", "back.png"};
        back.insert(back.end(), c.flags.begin(), c.flags.end());
        const RunResult drawn = tool(back);
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        const logo::RgbImage shown = read_picture("back.png");
        EXPECT_LE(largest_difference(bmp_pixels(read_file("logo.bmp")), shown), 3);
        const std::array<double, 3> e = mean_error(picture, shown);
        std::printf("png2bmp, pakex %s, pakex-image logo: mean error per channel (R G B) %.2f %.2f %.2f\n", c.option,
                    e[0], e[1], e[2]);

        // The module lists in "/d" like any other: rows of 48 bytes, 40 rows and the head and
        // palette make 1980 (7BCh) bytes of planar bitmap.
        const RunResult listed = run_pakex_in_process({"pakex", "img.bin", "/d"});
        const std::regex row(std::string(c.item) + " +007BCh\\(1\\.93K\\) +[0-9A-F]{5}h\\([0-9.]+K\\) +logo\\.bmp\n");
        EXPECT_TRUE(std::regex_search(listed.out, row)) << listed.out;
        std::remove("back.png");
        std::remove("logo.bmp");
    }
}

TEST(LogoCommand, RefusalsNameWhatIsWrong) {
    TempDir dir;
    ImageRecipe no_picture;
    no_picture.members = {stored_member("LOGO.BIN", pattern_bytes(300, 3), 0x4000)};
    write_file("plain.bin", build_image(ImageRecipe{}));
    write_file("other.bin", build_image(no_picture));
    write_file("text.png", Bytes{'h', 'e', 'l', 'l', 'o'});
    std::string why;
    write_file("wide.png", logo::write_png({5153, 1, Bytes(5153 * 3, 200)}, &why));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"logo", "plain.bin", "out.png"}, 1, "plain.bin has no logo module (type word 4000)"},
        {{"logo", "plain.bin", "out.png", "--epa"}, 1, "plain.bin has no EPA pattern module (type word 4002)"},
        {{"logo", "other.bin", "out.png"}, 1, "member 1 of other.bin: the module holds no planar bitmap (no VRBM mark)"},
        {{"logo", "none.bin", "out.png"}, 2, "none.bin"},
        {{"png2bmp", "text.png", "out.bmp"}, 1, "text.png: not a PNG picture"},
        {{"png2bmp", "wide.png", "out.bmp"}, 1, "wide.png: the picture is 5153 pixels wide, at most 5152 can be taken"},
        {{"png2bmp", "text.png"}, 2, "missing operand"},
        // The output is the input itself, under its own name or another: written, it would
        // replace what the command reads.
        {{"logo", "other.bin", "other.bin"}, 2, "other.bin is the input file other.bin itself; nothing is written"},
        {{"logo", "other.bin", "./other.bin"}, 2, "./other.bin is the input file other.bin itself"},
        {{"png2bmp", "wide.png", "wide.png"}, 2, "wide.png is the input file wide.png itself; nothing is written"},
    };
    for (const Case& c : cases) {
        const RunResult r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const std::vector<std::string> left = directory_entries();
    EXPECT_EQ(left, (std::vector<std::string>{"other.bin", "plain.bin", "text.png", "wide.png"}));
    EXPECT_EQ(read_file("other.bin"), build_image(no_picture));
    EXPECT_EQ(read_file("wide.png"), logo::write_png({5153, 1, Bytes(5153 * 3, 200)}, &why));
}

namespace {

// A PNG chunk: its length (or another, claimed one), type, data and CRC.
Bytes png_chunk(const char* type, const Bytes& data, std::optional<std::uint32_t> claimed = std::nullopt) {
    Bytes chunk(4);
    const std::uint32_t length = claimed.value_or(static_cast<std::uint32_t>(data.size()));
    for (int i = 0; i < 4; ++i) chunk[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(type[i]));
    chunk.insert(chunk.end(), data.begin(), data.end());
    const std::uint32_t crc = 0;  // never reached: every case is refused before a CRC is read
    for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
    return chunk;
}

Bytes png_header(std::uint32_t width, std::uint32_t height, std::uint8_t depth) {
    Bytes ihdr(13, 0);
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    ihdr[8] = depth;
    ihdr[9] = depth == 1 ? 0 : 2;  // grey for one bit, else RGB
    return concat({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, png_chunk("IHDR", ihdr)});
}

}  // namespace

// What a PNG claims is not allocated before the claim is checked against the file and against
// what a logo can be; and a picture whose module would not fit in an image is said to be so.
TEST(Png2bmpCommand, RefusesWhatNoLogoCanBeBeforeDecodingIt) {
    TempDir dir;
    std::string why;
    const Bytes sound = logo::write_png(test_picture(64, 16), &why);
    logo::RgbImage noise = test_picture(800, 600);
    std::uint32_t x = 99;
    for (std::uint8_t& c : noise.rgb) c = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    const struct {
        const char* label;
        Bytes png;
        const char* message;
    } cases[] = {
        {"empty", {}, "in.png: the file is empty: no PNG picture"},
        {"no PNG", Bytes(100, 'x'), "not a PNG picture: it does not begin with the PNG signature"},
        {"cut short", Bytes(sound.begin(), sound.begin() + 60), "the PNG picture is cut short: the file is 60 bytes long"},
        {"a text chunk claiming 2 GB",
         concat({png_header(16, 16, 8), png_chunk("tEXt", Bytes(400, 'x'), 0x7FFFFFFF), png_chunk("IEND", {})}),
         "its tEXt chunk at offset 33 needs it to be 2147483692 bytes long"},
        {"5152 x 65535 pixels", concat({png_header(5152, 65535, 1), png_chunk("IEND", {})}),
         "the picture is 5152 x 65535 pixels: as a logo it takes 168818220 bytes before it is packed, more than the "
         "1048576 a module can hold"},
        {"a module over 64 KB", logo::write_png(noise, &why), "more than the 65536 a module can take in the image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_file("in.png", c.png);
        const RunResult r = tool({"png2bmp", "in.png", "out.bmp"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists("out.bmp"));
    }
}
