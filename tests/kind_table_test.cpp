#include <gtest/gtest.h>

#include "driver/options.h"
#include "pakex/archive_files.h"
#include "pakex/console.h"
#include "pakex/image_state.h"
#include "pakex/kind_table.h"
#include "driver/run_state.h"

using namespace pakex;

TEST(KindTable, FindOptionCodeIsWholeWordAndIgnoresCase) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"/vga", 1}, {"/VGA", 1}, {"/Vga", 1}, {"/acpi", 10}, {"/acpitbl", 11}, {"/ACPITBL", 11},
        {"/KBC", 28}, {"/kbc", 28}, {"/oem7", 36}, {"/d", 7}, {"/D", 7}, {"/isa", 17},
        {"/acp", 0}, {"/vga ", 0}, {"vga", 0}, {"", 0}, {"release", 0}, {"/oem8", 0},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(find_option_code(text), code) << text;
}

TEST(KindTable, RowsByCode) {
    EXPECT_STREQ(kind(1).option, "/vga");
    EXPECT_STREQ(kind(11).short_name, "ACPI");
    EXPECT_STREQ(kind(20).load_address, "400a:0");
    EXPECT_EQ(kind(20).type_word, 0x400A);
    EXPECT_STREQ(kind(17).load_address, "40A0:0");
    EXPECT_STREQ(kind(36).short_name, "OEM7");
    EXPECT_EQ(kind(36).type_word, 0x4019);
}

TEST(KindTable, ListingNames) {
    const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::string>> cases = {
        {0x7000, 0, "VGA ROM         "},  {0x1000, 0, "AHA/BusLogic ROM"}, {0x4001, 0, "CPU micro code  "},
        {0x400D, 0, "FNT5 ROM        "},  {0x4019, 0, "OEM7 ROM        "}, {0x4100, 0, "XGROUP CODE     "},
        {0x4080, 0, "VGA ROM[1]      "},  {0x4085, 0, "VGA ROM[6]      "}, {0x4086, 0, "PCI ROM[A]      "},
        {0x409F, 0, "PCI ROM[Z]      "},  {0x40A0, 0, "ISA ROM[A]      "}, {0x40A3, 0, "ISA ROM[D]      "},
        {0x40A4, 0, "ISA ROM[1]      "},  {0x40A7, 0, "ISA ROM[4]      "}, {0x40A8, 0x12, "Other(40A8:0012)"},
        {0x8000, 0, "Other(8000:0000)"},  {0xC800, 0xABCD, "Other(C800:ABCD)"},
    };
    for (const auto& [type, offset, name] : cases) {
        EXPECT_EQ(listing_name(type, offset), name) << std::hex << type;
        EXPECT_EQ(name.size(), 16u);
    }
}

namespace {

struct KindFixture {
    platform::Console console{{stdout, stderr, stdin, false}};
    CommandLine line;
    ImageState image;

    // The option at args[2] as the driver reads it.
    std::optional<CurrentOption> apply(std::vector<std::string> args, bool old_bios, bool two_mbit = false) {
        line = CommandLine{};
        line.args = std::move(args);
        image.old_bios = old_bios;
        image.image_base = two_mbit ? 0x20000 : 0;
        return read_option(console, line, 2, image);
    }
};

}  // namespace

TEST(KindTable, ApplyingARowSetsLoadAddressAndTypeWord) {
    struct Case {
        const char* option;
        bool old_bios;
        const char* address;
        std::uint16_t type;
    };
    const Case cases[] = {
        {"/vga", false, "4080:0", 0x4080}, {"/vga", true, "7000:0", 0x7000},
        {"/ncr", false, "4086:0", 0x4086}, {"/ncr", true, "0800:0", 0x0800},
        {"/aha", true, "1000:0", 0x1000},  {"/blg", true, "1000:0", 0x1000},
        {"/logo", true, "4000:0", 0x4000}, {"/fnt3", false, "400b:0", 0x400B},
        {"/isa", false, "40A0:0", 0x40A0}, {"/oem4", false, "4016:0", 0x4016},
    };
    KindFixture f;
    for (const Case& c : cases) {
        const std::optional<CurrentOption> option = f.apply({"pakex", "img", c.option}, c.old_bios);
        ASSERT_TRUE(option) << c.option;
        EXPECT_EQ(option->load_address_text, c.address) << c.option;
        EXPECT_EQ(option->type_word, c.type) << c.option;
    }
}

TEST(KindTable, DisplayAndKbcKeepTheLoadAddress) {
    KindFixture f;
    const std::optional<CurrentOption> display = f.apply({"pakex", "img", "/d"}, false);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->type_word, 0xFFFF);
    EXPECT_EQ(display->load_address_text, "7000:0");
    const std::optional<CurrentOption> kbc = f.apply({"pakex", "img", "/KBC"}, false, /*two_mbit=*/true);
    ASSERT_TRUE(kbc);
    EXPECT_EQ(kbc->type_word, 0xFFFF);
    EXPECT_EQ(kbc->load_address_text, "7000:0");
}

TEST(KindTable, OtherAddressGivesTheTypeWord) {
    const std::vector<std::tuple<std::string, bool, std::uint16_t>> cases = {
        {"8000:0", true, 0x8000}, {"c800:0", true, 0xC800}, {":0", true, 0}, {"ABCD:1234", true, 0xABCD},
        {"12345:0", true, 0x2345},  // a group of more than four digits keeps the last four
        {"80g0:0", false, 0}, {"ABCD:12345", false, 0}, {"/d", false, 0},
    };
    KindFixture f;
    for (const auto& [address, valid, type] : cases) {
        const std::optional<CurrentOption> option = f.apply({"pakex", "img", "/other", address}, false);
        EXPECT_EQ(option.has_value(), valid) << address;
        if (option) {
            // The argument, if any, follows the address.
            EXPECT_EQ(option->argument_position, 4) << address;
            EXPECT_EQ(option->type_word, type) << address;
            EXPECT_EQ(option->load_address_text, address);
        }
    }
}

TEST(KindTable, KindOfATypeWord) {
    // Slots count for their series, old-BIOS type words for their kinds (the first kind of the
    // table that has one), and a type word no option adds has no kind.
    const std::vector<std::pair<std::uint16_t, const char*>> cases = {
        {0x4080, "VGA"},  {0x4085, "VGA"},     {0x4086, "PCI"},  {0x409F, "PCI"},  {0x40A0, "ISA"},
        {0x40A7, "ISA"},  {0x7000, "VGA"},     {0x0800, "NCR"},  {0x1000, "AHA"},  {0x4000, "Logo"},
        {0x4001, "CPUCODE"}, {0x4003, "ACPI"}, {0x4019, "OEM7"}, {0x40A8, nullptr}, {0x4100, nullptr},
        {0x5000, nullptr}, {0x8000, nullptr},  {0xFFFF, nullptr}, {0x0000, nullptr},
    };
    for (const auto& [type, name] : cases) {
        const char* got = kind_short_name_of(type);
        if (name == nullptr) {
            EXPECT_EQ(got, nullptr) << std::hex << type;
        } else {
            ASSERT_NE(got, nullptr) << std::hex << type;
            EXPECT_STREQ(got, name) << std::hex << type;
        }
    }
}
