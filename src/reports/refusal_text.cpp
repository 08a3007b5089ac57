// The edit interface's refusals in the words pakex-image and the page say them.
#include "pakex/reports/refusal_text.h"

#include "pakex/kind_table.h"
#include "pakex/member_header.h"
#include "pakex/formatted.h"

namespace pakex::reports {

using edit::EditOutcome;
using edit::EditRefusal;

// Which fields of the outcome count depends on the refusal, so whoever sets a refusal must also
// fill in the fields its message prints. The path is used only as a name in the text; no file is
// opened here.
std::string refusal_text(const EditOutcome& o, const std::string& path) {
    // Borrowed from path, which outlives each use of the pointer in this call.
    const char* image = path.c_str();
    // Widened once so that it matches the %llX and %llu conversions below; a variadic call would
    // not convert a narrower type itself.
    const unsigned long long size = o.size;
    switch (o.refusal) {
        // No refusal gives empty text, so the result can't serve as a success message.
        case EditRefusal::none: return "";
        case EditRefusal::stopped: return "the edit was stopped";
        case EditRefusal::not_found: return formatted("%s not found", image);
        case EditRefusal::cannot_open: return formatted("Can't open %s (%s)", image, o.detail.c_str());
        case EditRefusal::too_short: return formatted("%s is too short for a BIOS image: %s", image, o.detail.c_str());
        case EditRefusal::damaged: return formatted("%s is damaged: %s", image, o.detail.c_str());
        case EditRefusal::no_source: return "the module's file cannot be read whole";
        case EditRefusal::module_too_large:
            return formatted("the module is %llXh bytes, more than the %Xh bytes any module of the BIOS decodes to", size,
                             member::kLargestModule);
        case EditRefusal::not_an_archive: return "the archive holds no -lh5- or -lh0- member the BIOS can take";
        case EditRefusal::header_too_long:
            return formatted("the member's header is %llu bytes, over 64 (its name is too long)", size);
        case EditRefusal::member_too_large:
            // Here size is the packed member's length, printed in hexadecimal: 73728 bytes appear
            // as 12000h, against the limit of 10000h (65536).
            return formatted("the packed member takes %llXh bytes; a module must stay below 10000h", size);
        case EditRefusal::archive_cut_short:
            // The first number is what the archive has, the second what its member needs; have
            // gets the same widening as size, for the same reason.
            return formatted("the archive ends inside its member (%llXh of %llXh bytes)",
                             static_cast<unsigned long long>(o.have), size);
        case EditRefusal::empty_module: return "the module is empty";
        case EditRefusal::not_kbc_rom: return "the file is no keyboard-controller ROM";
        case EditRefusal::not_executable: return "the file is no executable (no MZ header)";
        case EditRefusal::executable_too_short: return formatted("the executable of %llu bytes is too short", size);
        case EditRefusal::no_payload: return "the executable has no payload behind its header";
        // These three share one answer: detail is already the whole sentence, and neither the path
        // nor any prefix is added. An empty detail would therefore give an empty message.
        case EditRefusal::conversion_failed:
        case EditRefusal::encode_refused:
        case EditRefusal::out_of_memory: return o.detail;
        case EditRefusal::not_option_rom: return "the file is no option ROM (no 55 AA mark, or its checksum is wrong)";
        case EditRefusal::pci_on_old_bios: return formatted("%s is an old BIOS, which takes no PCI ROM", image);
        // The mask keeps the low 16 bits, so the number never takes more than four digits: an
        // overrun of 1234h prints in full, 12345h prints as 2345h.
        case EditRefusal::no_space:
            // The words pakex has always said it in.
            return formatted("%s have not enough space for adding ROM. (Over %04Xh bytes)", image, o.overrun & 0xFFFFu);
        // The braces give the reference its own scope; without them the later case labels would
        // jump past its initialisation, which C++ forbids.
        case EditRefusal::slot_limit: {
            const SlotSeries& series = slot_series(o.series);
            return formatted("every one of the %d %s ROM slots of %s is taken", series.slots(), series.label, image);
        }
        case EditRefusal::isa_rom_exists: return formatted("%s holds an ISA ROM in that slot already", image);
        case EditRefusal::runs_past_area:
            // This position counts from the start of the window, unlike the one in
            // boot_block_moved, which is printed as a five-digit address.
            return formatted("the module at %Xh of the window runs past the compressed area of %s", o.position, image);
        case EditRefusal::no_end_mark: return formatted("the module chain of %s has no end mark behind its last module", image);
        case EditRefusal::kbc_present: return formatted("%s holds a keyboard-controller ROM already; release it first", image);
        case EditRefusal::kbc_needs_2mbit: return formatted("%s is no 2 Mbit image: it takes no keyboard-controller ROM", image);
        case EditRefusal::chain_damaged: return formatted("the module chain of %s is damaged", image);
        case EditRefusal::not_found_in_chain: return formatted("%s holds no such module", image);
        case EditRefusal::no_such_update: return formatted("the microcode module of %s holds no such update", image);
        case EditRefusal::microcode_damaged:
            return formatted("the microcode module of %s is no clean list of updates: %s", image, o.detail.c_str());
        case EditRefusal::boot_block_moved:
            return formatted("the edit would move the boot block's microcode update at %05Xh of %s", o.position, image);
        // For this refusal size holds a number of ROMs, not of bytes, and is printed in decimal.
        case EditRefusal::several_slots: {
            const SlotSeries& series = slot_series(o.series);
            return formatted("%s holds %llu %s ROMs: name one with --index N (pakex-image list shows them)", image, size,
                             series.label);
        }
        case EditRefusal::decode_failed:
            // The colon is added only when there is a detail to follow it, so the sentence never
            // ends in a dangling colon.
            return o.detail.empty() ? "the module does not decode" : "the module does not decode: " + o.detail;
        case EditRefusal::crc_failed: return "the module's data fails its CRC check";
        case EditRefusal::cannot_write: return o.detail;
    }
    // Reached only by a value that no case above handles. Leaving out a default lets compilers
    // that check enum switches warn when a new refusal has no text here.
    return "refused";
}

// Rewords four refusals for microcode edits and hands the rest to refusal_text, so a new general
// refusal needs its text only there. The target is read for no_such_update alone.
std::string microcode_refusal_text(const edit::EditOutcome& outcome, const std::string& path, const std::string& target) {
    switch (outcome.refusal) {
        case EditRefusal::decode_failed:
            // In this case and the next, position is printed as a member number, not as an offset.
            return formatted("the microcode module (member %u) of %s cannot be decoded: %s; nothing changed",
                             outcome.position, path.c_str(), outcome.detail.c_str());
        case EditRefusal::microcode_damaged:
            // The path appears twice: once to say where the damage is, once inside the command the
            // reader is told to run. For bios.bin that command reads "pakex bios.bin /cpucode
            // release".
            return formatted("%s (member %u of %s); nothing changed. Release it with \"pakex %s /cpucode release\" first",
                             outcome.detail.c_str(), outcome.position, path.c_str(), path.c_str());
        case EditRefusal::no_such_update:
            return formatted("the microcode module of %s holds no update for %s; nothing changed", path.c_str(),
                             target.c_str());
        // Here position is an address again, as in the general wording of the same refusal; this
        // text adds that the update lies inside the compressed area.
        case EditRefusal::boot_block_moved:
            return formatted("CAUTION: the boot block's microcode update at %05Xh lies inside the compressed area of %s "
                             "and the edit would move or overwrite it",
                             outcome.position, path.c_str());
        default: return refusal_text(outcome, path);
    }
}

}  // namespace pakex::reports
