#include <algorithm>
#include <string>

#include "modules/reports.h"
#include "pakex/bytes.h"
#include "pakex/chain_walk.h"
#include "pakex/console.h"
#include "pakex/files.h"
#include "pakex/flows.h"
#include "pakex/image_facts.h"
#include "pakex/image_state.h"
#include "pakex/kind_table.h"
#include "pakex/member_header.h"
#include "pakex/run_state.h"
#include "pakex/scratch_files.h"
#include "pakex/session.h"

namespace pakex {

namespace {

constexpr const char* kRule = "================================================================================";

struct ListingTotals {
    std::uint32_t system_bios_footprint = 0;
    std::uint32_t used_total = 0;
};

double kilobytes(float bytes) { return static_cast<double>(bytes / 1024.0f); }

// "%01X%04Xh(%.2fK)" after `lead`.
void print_size(platform::Console& console, const char* lead, std::uint32_t value) {
    console.printf("%s%01X%04Xh(%.2fK)", lead, value >> 16, value & 0xFFFFu, kilobytes(static_cast<float>(value)));
}

void print_heading_and_system_bios(Session& session, ListingTotals& totals) {
    platform::Console& console = session.console;
    ImageState& image = session.image;
    console.printf("\n              ******** %12s BIOS component ********\n\n", session.command_line.image_path.c_str());
    console.print(" No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n");
    console.print_rule(kRule);

    std::uint8_t header[kSystemBiosHeaderRead] = {};
    image.file.seek(image.image_base);
    const std::size_t got = image.file.read(header, sizeof header);
    console.printf(" %2d. ", 0);
    console.print("System BIOS     ");
    print_size(console, "  ", member::original_size(header));
    totals.system_bios_footprint = system_bios_footprint(header);
    totals.used_total = totals.system_bios_footprint;
    console.move_to_column(40);
    print_size(console, "", totals.system_bios_footprint);
    console.move_to_column(56);
    console.printf("%s\n", stored_name(header, got, kSystemBiosNameMax).c_str());
}

void print_member_row(Session& session, const WalkMember& m, MicrocodeReport& microcode, ListingTotals& totals) {
    platform::Console& console = session.console;
    ImageState& image = session.image;
    console.printf(" %2d. ", m.row);
    if (m.is_kbc_rom) {
        console.print("Keyboard ROM    ");
        print_size(console, "  ", m.length & 0xFFFFu);
    } else {
        if (m.type_word == kMicrocodeType) copy_out_microcode(session, m, microcode);
        console.print(listing_name(m.type_word, m.load_offset));
        print_size(console, "  ", m.original_size);
    }
    console.move_to_column(40);
    print_size(console, "", m.footprint);
    console.move_to_column(56);
    if (m.is_kbc_rom) {
        console.print("\n");
    } else {
        // Read in place: the window is never written by a listing.
        const std::string name = stored_name(image.at(m.window) + m.position, kWindowSize - m.position, kMemberNameMax);
        console.printf("%s\n", name.c_str());
    }
    totals.used_total += m.footprint;
}

void report_damage(Session& session, const WalkMember& m) {
    const std::uint64_t claimed = m.is_kbc_rom ? std::uint64_t{m.length}
                                               : std::uint64_t{m.header_size} + 3u + m.length;
    session.console.messagef(
        "CAUTION: %s file is damaged: the module at %05Xh claims %llXh bytes, more than fit in the "
        "image there. The listing ends here.",
        session.command_line.image_path.c_str(), m.file_offset(),
        static_cast<unsigned long long>(claimed));
}

}  // namespace

void print_space_report(Session& session, std::uint32_t system_bios_footprint, std::uint32_t used_total) {
    platform::Console& console = session.console;
    const ImageState& image = session.image;
    const CodeSpace space = code_space(image, system_bios_footprint, used_total);
    console.print("\n  Total compress code space  = ");
    if (image.is_2mbit()) {
        console.printf("%1X%04Xh", space.total >> 16, space.total & 0xFFFFu);
    } else {
        console.printf("1%04Xh", image.area_limit & 0xFFFFu);
    }
    console.printf("(%.2fK)\n", kilobytes(static_cast<float>(space.total)));
    console.printf("  Total compressed code size = %1X%04Xh", used_total >> 16, used_total & 0xFFFFu);
    console.printf("(%.2fK)\n", kilobytes(static_cast<float>(used_total)));
    console.print("  Remain compress code space = ");
    if (image.is_2mbit()) {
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

OptionOutcome print_listing(Session& session) {
    ImageState& image = session.image;
    ListingTotals totals;
    MicrocodeReport microcode;

    if (image.first_window.index == 1) print_heading_and_system_bios(session, totals);

    WalkHooks hooks;
    hooks.on_member = [&](ImageState&, const WalkMember& m) {
        print_member_row(session, m, microcode, totals);
        return WalkStep::next;
    };
    // A damaged chain fails the listing.
    OptionOutcome outcome;
    hooks.on_damage = [&](ImageState&, const WalkMember& m) {
        report_damage(session, m);
        outcome.failed = true;
    };
    const WalkEnd end = walk_chain(image, hooks);
    if (end == WalkEnd::damaged) {
        if (microcode.microcode_size != 0) platform::remove_file(kMicrocodeData);
        return outcome;
    }
    print_space_report(session, totals.system_bios_footprint, totals.used_total);
    print_microcode_report(session, microcode);
    return outcome;
}

}  // namespace pakex
