#pragma once
// Hexadecimal text and the load addresses written in it ("SEG:OFF", both parts hexadecimal).
// The command line checks an address strictly; the member writer reads whatever text it is
// given, as the header has to carry some value.
#include <cstdint>
#include <optional>
#include <string_view>

namespace pakex {

// The value of a hexadecimal digit of either case; none for any other character.
constexpr std::optional<unsigned> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return std::nullopt;
}

// The number the hexadecimal digits of `text` make up to the first character of `stops` (or
// the end), kept to its low 16 bits as a segment is; none when a character before that is no
// hexadecimal digit.
constexpr std::optional<std::uint16_t> hex_field(std::string_view text, std::string_view stops) {
    unsigned value = 0;
    for (char c : text) {
        if (stops.find(c) != std::string_view::npos) break;
        const std::optional<unsigned> digit = hex_digit(c);
        if (!digit) return std::nullopt;
        value = (value * 16u + *digit) & 0xFFFFu;
    }
    return static_cast<std::uint16_t>(value);
}

// A 32-bit number written in 1 to 8 hexadecimal digits, with or without a "0x" in front; none
// for anything else (signs, blanks, a ninth digit), so that a typo never names another value.
constexpr std::optional<std::uint32_t> hex_number(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        const std::optional<unsigned> digit = hex_digit(c);
        if (!digit) return std::nullopt;
        value = value * 16u + *digit;
    }
    return value;
}

// The load-address text keeps at most "xxxx:yyyy" (a 10-byte buffer with its terminating zero).
constexpr std::size_t kMaxLoadAddressText = 9;

struct LoadAddress {
    std::uint16_t segment = 0;  // the member's type word
    std::uint16_t offset = 0;
};

// The address a member header carries for `text`: the segment is the number before the last
// ':', the offset the number after it. Only the first kMaxLoadAddressText characters (up to a
// zero byte) are looked at, and a character that is no digit counts as a 0 digit.
constexpr LoadAddress member_load_address(std::string_view text) {
    LoadAddress address;
    unsigned accumulator = 0;
    for (char c : text.substr(0, kMaxLoadAddressText)) {
        if (c == '\0') break;
        if (c == ':') {
            address.segment = static_cast<std::uint16_t>(accumulator);
            accumulator = 0;
        } else {
            accumulator = (accumulator * 16u + hex_digit(c).value_or(0)) & 0xFFFFu;
        }
    }
    address.offset = static_cast<std::uint16_t>(accumulator);
    return address;
}

}  // namespace pakex
