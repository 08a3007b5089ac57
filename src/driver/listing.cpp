#include <algorithm>
#include <string>

#include "option_flows.h"
#include "reports.h"
#include "pakex/console.h"
#include "pakex/edit.h"
#include "pakex/files.h"
#include "pakex/image_facts.h"
#include "pakex/kind_table.h"
#include "pakex/scratch_files.h"

namespace pakex {

namespace {

constexpr const char* kRule = "================================================================================";

double kilobytes(float bytes) { return static_cast<double>(bytes / 1024.0f); }

// "%01X%04Xh(%.2fK)" after `lead`.
void print_size(platform::Console& console, const char* lead, std::uint32_t value) {
    console.printf("%s%01X%04Xh(%.2fK)", lead, value >> 16, value & 0xFFFFu, kilobytes(static_cast<float>(value)));
}

void print_heading_and_system_bios(OptionRun& run, const edit::ChainView& chain) {
    platform::Console& console = run.console;
    console.printf("\n              ******** %12s BIOS component ********\n\n", run.image_path().c_str());
    console.print(" No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n");
    console.print_rule(kRule);
    console.printf(" %2d. ", 0);
    console.print("System BIOS     ");
    print_size(console, "  ", chain.system_bios_original);
    console.move_to_column(40);
    print_size(console, "", chain.system_bios_footprint);
    console.move_to_column(56);
    // A stored name is the image's text: shown without the control bytes it may carry.
    console.printf("%s\n", printable_name(chain.system_bios_name).c_str());
}

void print_member_row(OptionRun& run, const edit::ChainEntry& entry, MicrocodeReport& microcode) {
    platform::Console& console = run.console;
    const WalkMember& m = entry.walked;
    console.printf(" %2d. ", m.row);
    if (m.is_kbc_rom) {
        console.print("Keyboard ROM    ");
        print_size(console, "  ", m.length & 0xFFFFu);
    } else {
        if (m.type_word == kMicrocodeType) copy_out_microcode(run, m, microcode);
        console.print(listing_name(m.type_word, m.load_offset));
        print_size(console, "  ", m.original_size);
    }
    console.move_to_column(40);
    print_size(console, "", m.footprint);
    console.move_to_column(56);
    if (m.is_kbc_rom) {
        console.print("\n");
    } else {
        console.printf("%s\n", printable_name(entry.stored_name).c_str());
    }
}

void report_damage(OptionRun& run, const WalkMember& m) {
    const std::uint64_t claimed = m.is_kbc_rom ? std::uint64_t{m.length}
                                               : std::uint64_t{m.header_size} + 3u + m.length;
    run.console.messagef(
        "CAUTION: %s file is damaged: the module at %05Xh claims %llXh bytes, more than fit in the "
        "image there. The listing ends here.",
        run.image_path().c_str(), m.file_offset(), static_cast<unsigned long long>(claimed));
}

}  // namespace

void print_space_report(OptionRun& run, const edit::ChainView& chain) {
    platform::Console& console = run.console;
    const edit::EditSession& session = run.session;
    const CodeSpace& space = chain.space;
    const std::uint32_t used_total = chain.used_total;
    console.print("\n  Total compress code space  = ");
    if (session.is_2mbit()) {
        console.printf("%1X%04Xh", space.total >> 16, space.total & 0xFFFFu);
    } else {
        console.printf("1%04Xh", session.image().area_limit & 0xFFFFu);
    }
    console.printf("(%.2fK)\n", kilobytes(static_cast<float>(space.total)));
    console.printf("  Total compressed code size = %1X%04Xh", used_total >> 16, used_total & 0xFFFFu);
    console.printf("(%.2fK)\n", kilobytes(static_cast<float>(used_total)));
    console.print("  Remain compress code space = ");
    if (session.is_2mbit()) {
        const std::uint32_t bits = static_cast<std::uint32_t>(space.remaining);
        console.printf("%1X%04Xh", bits >> 16, bits & 0xFFFFu);
    } else {
        // An over-full area shows its 16-bit complement; a remainder of 64 KB or more (an image
        // without a system BIOS row) is shown whole rather than cut to its low 16 bits.
        const std::uint32_t shown = space.remaining < 0 ? static_cast<std::uint32_t>(space.remaining) & 0xFFFFu
                                                        : static_cast<std::uint32_t>(space.remaining);
        console.printf("%05Xh", shown);
    }
    console.printf("(%.2fK)\n", kilobytes(static_cast<float>(space.remaining)));
}

OptionOutcome print_listing(OptionRun& run) {
    const edit::ChainView chain = run.session.chain();
    MicrocodeReport microcode;
    if (chain.has_system_bios) print_heading_and_system_bios(run, chain);
    for (const edit::ChainEntry& entry : chain.entries) print_member_row(run, entry, microcode);
    // A damaged chain fails the listing.
    if (chain.end == WalkEnd::damaged) {
        report_damage(run, chain.damaged->walked);
        if (microcode.microcode_size != 0) platform::remove_file(kMicrocodeData);
        return {.failed = true};
    }
    print_space_report(run, chain);
    print_microcode_report(run, microcode);
    return {};
}

}  // namespace pakex
