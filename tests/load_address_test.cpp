// Hexadecimal text and load addresses: the lenient reading the member header gets and the
// strict field the command line checks.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pakex/load_address.h"

using namespace pakex;

namespace {

// One input text and the halves expected from it: type_word is compared with the segment,
// load_offset with the offset.
struct AddressCase {
    const char* text;
    std::uint16_t type_word;
    std::uint16_t load_offset;
};

TEST(MemberLoadAddress, SegmentBeforeTheLastColonOffsetAfterIt) {
    // Text without a colon is all offset, so "1234" leaves the segment 0. Each half keeps its low
    // 16 bits ("12345" becomes 0x2345), and of "1:2:3" only the 2 beside the last colon reaches
    // the segment.
    const AddressCase cases[] = {
        {"7000:0", 0x7000, 0},      {"4086:0", 0x4086, 0},      {"1234", 0, 0x1234},
        {"ABCD:1234", 0xABCD, 0x1234}, {"abcd:ef", 0xABCD, 0xEF}, {"1:2:3", 2, 3},
        {"12345:0", 0x2345, 0},     {"G1:x2", 0x01, 0x02},      {"", 0, 0},
        {":", 0, 0},                {"F000:FFFF", 0xF000, 0xFFFF},
    };
    for (const AddressCase& c : cases) {
        const LoadAddress address = member_load_address(c.text);
        EXPECT_EQ(address.segment, c.type_word) << c.text;
        EXPECT_EQ(address.offset, c.load_offset) << c.text;
    }
}

TEST(MemberLoadAddress, LooksAtNoMoreThanNineCharactersNorPastAZeroByte) {
    // The first nine characters are "ABCD:1234"; reading on would shift the offset to 0x4567.
    const LoadAddress nine = member_load_address("ABCD:1234567");
    EXPECT_EQ(nine.segment, 0xABCD);
    EXPECT_EQ(nine.offset, 0x1234);
    // The explicit length 6 keeps the zero byte and the 4 behind it, and the split literal stops
    // the two from merging into one octal escape.
    const LoadAddress cut = member_load_address(std::string("12:3\0" "4", 6));
    EXPECT_EQ(cut.segment, 0x12);
    EXPECT_EQ(cut.offset, 0x3);
}

TEST(HexDigit, DigitsOfBothCasesAndNoneForTheRest) {
    const std::string digits = "0123456789ABCDEFabcdef";
    const unsigned values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(hex_digit(digits[i]), values[i]) << digits[i];
    // These include the characters just outside each digit range, such as '/' and ':' around 0 to
    // 9, where a wrong bound would show.
    for (char c : std::string("gG:/ @`z\x80")) EXPECT_FALSE(hex_digit(c).has_value()) << int(c);
}

TEST(HexField, DigitsUpToAStopKeptToSixteenBitsAndNoneForOtherText) {
    struct Case {
        const char* text;
        const char* stops;
        std::optional<std::uint16_t> value;
    };
    // A stop ends the field and the rest goes unread, so "C800:zz" passes; another non-digit
    // before it spoils the field. No digits at all gives 0, not a failure.
    const Case cases[] = {
        {"C800", ":", 0xC800},     {"c800:0", ":", 0xC800}, {"12345:0", ":", 0x2345}, {"", ":", 0},
        {":12", ":", 0},           {"C800/x", ":/", 0xC800}, {"C800/x", ":", std::nullopt},
        {"C8G0", ":", std::nullopt}, {" C800", ":", std::nullopt}, {"C800:zz", ":", 0xC800},
    };
    for (const Case& c : cases) EXPECT_EQ(hex_field(c.text, c.stops), c.value) << c.text << " stops " << c.stops;
}

}  // namespace

// CPUIDs and flags on pakex-image's command line: a typo must never name another processor.
TEST(HexNumber, TakesOneToEightDigitsWithAnOptionalPrefixAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    // Nine digits are refused rather than cut to 32 bits, and the prefix does not count towards
    // the eight.
    const Case cases[] = {
        {"652", 0x652},          {"0x652", 0x652},      {"0X6b1", 0x6B1},   {"00000686", 0x686},
        {"FFFFFFFF", 0xFFFFFFFFu}, {"0x00000001", 1},   {"0", 0},
        {"", std::nullopt},      {"0x", std::nullopt},  {"0x0x1", std::nullopt}, {"123456789", std::nullopt},
        {"+652", std::nullopt},  {"-1", std::nullopt},  {" 652", std::nullopt},  {"\t652", std::nullopt},
        {"652 ", std::nullopt},  {"65g", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(hex_number(c.text), c.value) << '"' << c.text << '"';
}
