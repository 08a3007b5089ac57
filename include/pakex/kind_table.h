#pragma once
// The table of module kinds: option strings, codes 1 to 36, short names, load-address texts,
// type words and the old-BIOS alternatives; the slot series; the listing names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pakex {

constexpr int kKindCount = 36;

// Codes the program treats specially.
enum KindCode : std::uint8_t {
    kVga = 1, kNcr = 2, kAha = 3, kOther = 4, kLogo = 5, kBlg = 6, kDisplay = 7, kCpucode = 8,
    kEpa = 9, kAcpi = 10, kAcpitbl = 11, kVsa = 12, kPci = 13, kHpm = 14, kHpc = 15, kVrs = 16,
    kIsa = 17, kFnt0 = 18, kMib = 25, kEpa1 = 26, kLogo1 = 27, kKbc = 28, kOem0 = 29, kOem7 = 36,
};

struct Kind {
    std::uint8_t code;
    const char* option;
    const char* short_name;
    const char* load_address;  // nullptr: the text is left as it was ("/d", "/KBC") or given ("/other")
    std::uint16_t type_word;
    const char* old_load_address;  // nullptr: the same as for a newer BIOS
    std::uint16_t old_type_word;
};

// The row of `code` (1 to 36).
const Kind& kind(std::uint8_t code);

// Code of the first option string equal to `text` without regard to case; 0 when none is.
std::uint8_t find_option_code(std::string_view text);

// Slot series, by type word.
constexpr std::uint16_t kSlotFirst = 0x4080;
constexpr std::uint16_t kSlotLast = 0x40A7;
constexpr std::uint16_t kVgaSlotFirst = 0x4080, kVgaSlotLast = 0x4085;
constexpr std::uint16_t kPciSlotFirst = 0x4086, kPciSlotLast = 0x409F;
constexpr std::uint16_t kIsaAddressedFirst = 0x40A0, kIsaAddressedLast = 0x40A3;
constexpr std::uint16_t kIsaPlainFirst = 0x40A4, kIsaPlainLast = 0x40A7;
constexpr int kSlotMarkCount = 50;

inline bool is_slot_type(std::uint16_t type) { return type >= kSlotFirst && type <= kSlotLast; }

// The 16-character name under which the listing shows a member.
std::string listing_name(std::uint16_t type_word, std::uint16_t load_offset);

// The member's load address as the listing shows it for a kind it has no name for:
// "%04X:%04X", segment (the type word) first.
std::string load_address_text(std::uint16_t type_word, std::uint16_t load_offset);

// Short name of the kind whose modules carry `type_word` (slots count for their series, the
// old-BIOS type words for their kinds); nullptr for a type word no kind adds.
const char* kind_short_name_of(std::uint16_t type_word);

// Case-insensitive whole-string equality of ASCII text.
bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace pakex
