#pragma once
// The flows whose whole runs are fuzzed: a listing, a release, an extract and an add. Each
// reads its option (and menu choice, input file, second option) from the control bytes of the
// input; see whole_run_support.h.
#include <string>
#include <vector>

#include "image_builder.h"
#include "whole_run_support.h"

namespace pakex::fuzz {

namespace detail {

template <typename T>
const T& pick(const std::vector<T>& list, std::uint8_t byte) {
    return list[byte % list.size()];
}

// The character typed at a slot menu: a slot of any series, or one that none has.
inline char menu_character(const Control& c) {
    static const std::string kCharacters = "123456ABCDEFGHIJKLMNOPQRSTUVWXYZabz07 ";
    return kCharacters[c.choice % kCharacters.size()];
}

// "/err" in front in three runs of four, so that the status reports failed options too.
inline std::vector<std::string> command_line(const Control& c, std::vector<std::string> options) {
    std::vector<std::string> args;
    if (c.extra % 4 != 0) args.push_back("/err");
    args.push_back(kImageName);
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// The kinds a release or extract is tried on: every series with a menu, the modules the
// images carry, the keyboard ROM, and kinds whose module is looked for at a default address.
inline const std::vector<std::string>& found_kinds() {
    static const std::vector<std::string> kinds = {"/logo", "/vga",  "/pci", "/isa", "/epa", "/cpucode",
                                                   "/acpi", "/oem1", "/ncr", "/aha", "/blg", "/KBC",
                                                   "/hpm",  "/fnt0", "/mib", "/oem7"};
    return kinds;
}

// An option ROM whose body is code-like text, which packs (option_rom's random body does not).
inline testing::Bytes code_rom(std::uint8_t blocks, std::uint16_t vendor, std::uint16_t device, std::uint32_t seed) {
    static const char* words[] = {"mov ax,", "int 10h", "call ", "jmp short ", "db 0", "\r\n", "ret "};
    testing::Bytes rom = testing::option_rom(blocks, vendor, device, seed);
    std::uint32_t x = seed;
    for (std::size_t i = 0x40; i + 1 < rom.size();) {
        x = x * 1103515245u + 12345u;
        for (const char* w = words[(x >> 16) % 7]; *w && i + 1 < rom.size(); ++w) rom[i++] = static_cast<std::uint8_t>(*w);
    }
    rom.back() = 0;
    rom.back() = static_cast<std::uint8_t>(0u - testing::byte_sum(rom, 0, rom.size()));
    return rom;
}

inline const std::vector<std::vector<std::string>>& add_options() {
    static const std::vector<std::vector<std::string>> options = {
        {"/vga", "V.ROM"},  {"/pci", "V.ROM"},   {"/isa", "V.ROM"},  {"/isa", "V.ROM", "C800:0"},
        {"/oem1", "M.BIN"}, {"/cpucode", "M.BIN"}, {"/logo1", "M.BIN"}, {"/acpi", "M.BIN"},
        {"/vga", "N.LZH"},  {"/oem3", "N.LZH"},  {"/KBC", "K.ROM"},  {"/other", "5000:0", "M.BIN"},
    };
    return options;
}

}  // namespace detail

inline WholeRunFlow listing_flow() {
    WholeRunFlow flow;
    flow.name = "run_listing";
    flow.arguments = [](const Control& c) { return detail::command_line(c, {"/d"}); };
    flow.script = [](const Control&) { return std::string(); };
    flow.image_change = ImageChange::nothing;
    return flow;
}

// One release, or two in a row (the second sees the chain the first left).
inline WholeRunFlow release_flow() {
    WholeRunFlow flow;
    flow.name = "run_release";
    flow.arguments = [](const Control& c) {
        std::vector<std::string> options = {detail::pick(detail::found_kinds(), c.option), "release"};
        if (c.variant % 3 == 1) {
            options.push_back(detail::pick(detail::found_kinds(), static_cast<std::uint8_t>(c.variant / 3)));
            options.push_back("release");
        }
        return detail::command_line(c, options);
    };
    flow.script = [](const Control& c) { return std::string(1, detail::menu_character(c)); };
    flow.several_options = [](const Control& c) { return c.variant % 3 == 1; };
    flow.effect = ChainEffect::release;
    return flow;
}

// The menu choice, then the file name; a run without a menu takes both as the name.
inline WholeRunFlow extract_flow() {
    WholeRunFlow flow;
    flow.name = "run_extract";
    flow.arguments = [](const Control& c) {
        return detail::command_line(c, {detail::pick(detail::found_kinds(), c.option), "extract"});
    };
    flow.script = [](const Control& c) { return std::string(1, detail::menu_character(c)) + "OUT.BIN"; };
    flow.outputs = [](const Control& c) {
        return std::vector<std::string>{"OUT.BIN", std::string(1, detail::menu_character(c)) + "OUT.BIN"};
    };
    flow.image_change = ImageChange::checksum_only;
    flow.effect = ChainEffect::extract;
    return flow;
}

// An add of a small module: an option ROM, a plain file, a ready archive or a keyboard ROM.
inline WholeRunFlow add_flow() {
    using testing::Bytes;
    WholeRunFlow flow;
    flow.name = "run_add";
    flow.arguments = [](const Control& c) { return detail::command_line(c, detail::pick(detail::add_options(), c.option)); };
    flow.script = [](const Control& c) { return std::string(1, detail::menu_character(c)); };
    const Bytes module = testing::pattern_bytes(1500, 77);
    flow.files = {
        {"V.ROM", detail::code_rom(4, 0xCCCC, 0x1234, 5)},
        {"M.BIN", module},
        {"N.LZH", testing::stored_member("N.BIN", testing::pattern_bytes(700, 78), 0x7000)},
        {"K.ROM", testing::kbc_rom(0x1028)},
    };
    flow.effect = ChainEffect::add;
    return flow;
}

inline std::vector<WholeRunFlow> all_whole_run_flows() {
    return {listing_flow(), release_flow(), extract_flow(), add_flow()};
}

}  // namespace pakex::fuzz
