#include "pakex/kind_table.h"

#include <array>
#include <cctype>
#include <cstdio>

namespace pakex {

namespace {

using enum DefaultInput;

// code, option, short name, load address, type word, old BIOS: load address, type word;
// slot series, may stand alone, default input made as, default input, carrier of it.
constexpr std::array<Kind, kKindCount> kKinds{{
    {1, "/vga", "VGA", "4080:0", 0x4080, "7000:0", 0x7000, Series::vga},
    {2, "/ncr", "NCR", "4086:0", 0x4086, "0800:0", 0x0800, Series::pci, true, archive, "i:\\eprom\\ncr307.rom"},
    {3, "/aha", "AHA", "4086:0", 0x4086, "1000:0", 0x1000, Series::pci, true, archive, "i:\\eprom\\aha7850.rom"},
    {4, "/other", "Other", nullptr, 0, nullptr, 0},
    {5, "/logo", "Logo", "4000:0", 0x4000, nullptr, 0, Series::none, true, archive, "i:\\eprom\\D4LOGO.BMP"},
    {6, "/blg", "BLG", "4086:0", 0x4086, "1000:0", 0x1000, Series::pci, true, archive, "i:\\eprom\\ba81c15.rom"},
    {7, "/d", "D", nullptr, 0xFFFF, nullptr, 0, Series::none, true},
    {8, "/cpucode", "CPUCODE", "4001:0", 0x4001, nullptr, 0, Series::none, true, payload, "CPUCODE.BIN", "CPUCODE.EXE"},
    {9, "/epa", "EPA", "4002:0", 0x4002, nullptr, 0, Series::none, true, payload_logo, "VORELEPA.BIN", "VORELEPA.EXE"},
    {10, "/acpi", "ACPI", "4003:0", 0x4003, nullptr, 0, Series::none, true, acpi_table, "ACPITBL.BIN"},
    {11, "/acpitbl", "ACPI", "4003:0", 0x4003, nullptr, 0, Series::none, true, joined_acpi, "ACPITBL.BIN", "ACPITBL.EXE"},
    {12, "/vsa", "VSA", "4004:0", 0x4004, nullptr, 0, Series::none, false, archive, "i:\\eprom\\vsa66.bin"},
    {13, "/pci", "PCI", "4086:0", 0x4086, nullptr, 0, Series::pci},
    {14, "/hpm", "HPM", "4005:0", 0x4005, nullptr, 0, Series::none, true, file, "SMI.BIN"},
    {15, "/hpc", "HPC", "4006:0", 0x4006, nullptr, 0, Series::none, true, payload, "HPM.BIN", "HPM.EXE"},
    {16, "/vrs", "VRS", "4007:0", 0x4007, nullptr, 0},
    {17, "/isa", "ISA", "40A0:0", 0x40A0, nullptr, 0, Series::isa, false, none, nullptr, nullptr, "40A4:0", 0x40A4},
    {18, "/fnt0", "FNT0", "4008:0", 0x4008, nullptr, 0},
    {19, "/fnt1", "FNT1", "4009:0", 0x4009, nullptr, 0},
    {20, "/fnt2", "FNT2", "400a:0", 0x400A, nullptr, 0},
    {21, "/fnt3", "FNT3", "400b:0", 0x400B, nullptr, 0},
    {22, "/fnt4", "FNT4", "400c:0", 0x400C, nullptr, 0},
    {23, "/fnt5", "FNT5", "400d:0", 0x400D, nullptr, 0},
    {24, "/ygroup", "YGROUP", "400e:0", 0x400E, nullptr, 0},
    {25, "/mib", "MIB", "400f:0", 0x400F, nullptr, 0},
    {26, "/epa1", "EPA1", "4010:0", 0x4010, nullptr, 0},
    {27, "/logo1", "LOGO1", "4011:0", 0x4011, nullptr, 0},
    {28, "/KBC", "KBC", nullptr, 0xFFFF, nullptr, 0, Series::none, true, kbc_rom, "KBC.ROM"},
    {29, "/oem0", "OEM0", "4012:0", 0x4012, nullptr, 0},
    {30, "/oem1", "OEM1", "4013:0", 0x4013, nullptr, 0},
    {31, "/oem2", "OEM2", "4014:0", 0x4014, nullptr, 0},
    {32, "/oem3", "OEM3", "4015:0", 0x4015, nullptr, 0},
    {33, "/oem4", "OEM4", "4016:0", 0x4016, nullptr, 0},
    {34, "/oem5", "OEM5", "4017:0", 0x4017, nullptr, 0},
    {35, "/oem6", "OEM6", "4018:0", 0x4018, nullptr, 0},
    {36, "/oem7", "OEM7", "4019:0", 0x4019, nullptr, 0},
}};

struct FixedName {
    std::uint16_t type_word;
    const char* name;
};

constexpr std::array<FixedName, 30> kFixedNames{{
    {0x7000, "VGA ROM         "}, {0x0800, "NCR ROM         "}, {0x1000, "AHA/BusLogic ROM"},
    {0x4000, "LOGO BitMap     "}, {0x4001, "CPU micro code  "}, {0x4002, "EPA pattern     "},
    {0x4003, "ACPI table      "}, {0x4004, "VSA ROM         "}, {0x4005, "HPM ROM         "},
    {0x4006, "HPC ROM         "}, {0x4007, "VRS ROM         "}, {0x4008, "FNT0 ROM        "},
    {0x4009, "FNT1 ROM        "}, {0x400A, "FNT2 ROM        "}, {0x400B, "FNT3 ROM        "},
    {0x400C, "FNT4 ROM        "}, {0x400D, "FNT5 ROM        "}, {0x400E, "YGROUP ROM      "},
    {0x400F, "MIB ROM         "}, {0x4010, "EPA1 ROM        "}, {0x4011, "LOGO1 ROM       "},
    {0x4012, "OEM0 ROM        "}, {0x4013, "OEM1 ROM        "}, {0x4014, "OEM2 ROM        "},
    {0x4015, "OEM3 ROM        "}, {0x4016, "OEM4 ROM        "}, {0x4017, "OEM5 ROM        "},
    {0x4018, "OEM6 ROM        "}, {0x4019, "OEM7 ROM        "}, {0x4100, "XGROUP CODE     "},
}};

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

const Kind& kind(std::uint8_t code) { return kKinds.at(static_cast<std::size_t>(code - 1)); }

const SlotSeries& slot_series(Series series) { return kSlotSeries.at(static_cast<std::size_t>(series) - 1); }

Series series_holding(std::uint16_t type) {
    for (const SlotSeries& s : kSlotSeries) {
        if (s.holds(type)) return s.series;
    }
    return Series::none;
}

std::uint8_t find_option_code(std::string_view text) {
    for (const Kind& k : kKinds) {
        if (equals_ignoring_case(text, k.option)) return k.code;
    }
    return 0;
}

std::string listing_name(std::uint16_t type, std::uint16_t load_offset) {
    for (const FixedName& fixed : kFixedNames) {
        if (fixed.type_word == type) return fixed.name;
    }
    if (const Series series = series_holding(type); series != Series::none) {
        const SlotSeries& s = slot_series(series);
        char text[17];
        std::snprintf(text, sizeof text, "%s ROM[%c]      ", s.label, s.slot_character(type - s.first));
        return text;
    }
    return "Other(" + load_address_text(type, load_offset) + ")";
}

std::string load_address_text(std::uint16_t type_word, std::uint16_t load_offset) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", type_word, load_offset);
    return text;
}

const char* kind_short_name_of(std::uint16_t type) {
    if (const Series series = series_holding(type); series != Series::none)
        return kind(slot_series(series).kind_code).short_name;
    // 0xFFFF is the "match nothing" word of "/d" and "/KBC"; no member carries it for them.
    if (type == 0xFFFF) return nullptr;
    // In table order, so that a type word two kinds share (0x4003, the old 0x1000) gets the first.
    for (const Kind& k : kKinds) {
        if (k.load_address && (k.type_word == type || (k.old_load_address && k.old_type_word == type)))
            return k.short_name;
    }
    return nullptr;
}

}  // namespace pakex
