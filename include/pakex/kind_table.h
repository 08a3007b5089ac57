#pragma once
// The module kinds in one place. Each row holds every fact the flows need about a kind: its
// option word and code, its names, the type word and load-address text of its members (and the
// ones an old BIOS expects instead), the slot series its option ROMs go into, and what a
// stand-alone option is made from. The flows read the rows; they keep no lists of kinds.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pakex {

constexpr int kKindCount = 36;

// Codes the flows name where a kind behaves unlike the others.
enum KindCode : std::uint8_t {
    kVga = 1, kNcr = 2, kAha = 3, kOther = 4, kLogo = 5, kBlg = 6, kDisplay = 7, kCpucode = 8,
    kEpa = 9, kAcpi = 10, kAcpitbl = 11, kVsa = 12, kPci = 13, kHpm = 14, kHpc = 15, kVrs = 16,
    kIsa = 17, kFnt0 = 18, kMib = 25, kEpa1 = 26, kLogo1 = 27, kKbc = 28, kOem0 = 29, kOem7 = 36,
};

// Option ROMs share runs of type words, one slot each; a new ROM takes the first free slot.
enum class Series : std::uint8_t { none, vga, pci, isa };

struct SlotSeries {
    Series series;
    std::uint8_t kind_code;  // the kind named after the series, whose short name its slots go by
    const char* label;       // in the listing, the release menu and the limit warning
    std::uint16_t first;    // type word of slot 0
    std::uint16_t last;     // type word of the last slot
    // Slots below this are shown and chosen as 'A', 'B', ...; the slots from it on as '1', '2', ...
    int lettered;

    constexpr int slots() const { return last - first + 1; }
    constexpr bool holds(std::uint16_t type) const { return type >= first && type <= last; }
    constexpr char slot_character(int slot) const {
        return slot < lettered ? static_cast<char>('A' + slot) : static_cast<char>('1' + (slot - lettered));
    }
};

inline constexpr std::array<SlotSeries, 3> kSlotSeries{{
    {Series::vga, kVga, "VGA", 0x4080, 0x4085, 0},
    {Series::pci, kPci, "PCI", 0x4086, 0x409F, 26},
    // An ISA ROM given a load segment takes a lettered slot, one without a numbered slot.
    {Series::isa, kIsa, "ISA", 0x40A0, 0x40A7, 4},
}};

// The row of a series other than none.
const SlotSeries& slot_series(Series series);
// The series whose slots hold `type`; Series::none when it is no slot type.
Series series_holding(std::uint16_t type);

// All slot type words, first to last, and the run's bookkeeping of slots seen held.
constexpr std::uint16_t kSlotFirst = kSlotSeries.front().first;
constexpr std::uint16_t kSlotLast = kSlotSeries.back().last;
constexpr int kSlotMarkCount = 50;

inline bool is_slot_type(std::uint16_t type) { return type >= kSlotFirst && type <= kSlotLast; }

// How a kind's option given without a file name makes its input.
enum class DefaultInput : std::uint8_t {
    none,          // there is nothing to take: the option adds nothing
    archive,       // default_input is an archive whose first member is added
    file,          // default_input is packed as it is
    acpi_table,    // default_input is packed; one that is refused is no missing file
    payload,       // the carrier's payload is copied to default_input and packed
    payload_logo,  // as payload; a bitmap payload is converted first
    joined_acpi,   // the carrier's payload and "DSDT.AML" joined into default_input, packed
    kbc_rom,       // default_input is a keyboard-controller ROM, taken raw
};

struct Kind {
    std::uint8_t code;
    const char* option;
    const char* short_name;
    const char* load_address;  // nullptr: nothing is packed ("/d", "/KBC") or the address is given ("/other")
    std::uint16_t type_word;
    const char* old_load_address;  // nullptr: the same as for a newer BIOS
    std::uint16_t old_type_word;
    Series series = Series::none;  // an option ROM, checked as one and kept in this series
    bool may_stand_alone = false;  // may be the last argument when it is the first option
    DefaultInput made_from = DefaultInput::none;
    const char* default_input = nullptr;  // the file a stand-alone option takes or makes
    const char* carrier = nullptr;        // the executable whose payload becomes default_input
    // For a series whose numbered slots take the ROMs without a load segment: their address.
    const char* unaddressed_load_address = nullptr;
    std::uint16_t unaddressed_type_word = 0;
};

// The row of `code` (1 to 36).
const Kind& kind(std::uint8_t code);

// Code of the first option string equal to `text` without regard to case; 0 when none is.
std::uint8_t find_option_code(std::string_view text);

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
