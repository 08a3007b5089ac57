// An option followed by "release" or "extract": the slot menu, the extract prompt, the scratch
// copies of the member and the words of the DOS tool around the edit session's find, release and
// extract.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "option_flows.h"
#include "pakex/archive_files.h"
#include "pakex/console.h"
#include "pakex/edit.h"
#include "pakex/files.h"
#include "pakex/image_facts.h"
#include "pakex/kind_table.h"
#include "pakex/member_header.h"
#include "pakex/output_file.h"
#include "pakex/scratch_files.h"

namespace pakex {

namespace {

constexpr std::size_t kNameMax = 39;  // the name buffer holds 40 bytes with its terminating zero

// A failure that the flow mends: said on the console, no result line, the option counts as
// failed.
constexpr OptionOutcome kRefused{.failed = true};

struct FlowState {
    bool extract = false;
    // Type word of the member released or extracted: the option's, or the slot chosen.
    std::uint16_t type_word = 0;
    int menu_count = 0;
    int chosen_slot = 0;
};

// The slot series menu. Returns false when the typed choice ends the handling of options.
// Sets `not_found` when the series has no member and the kind has no plain module.
bool slot_menu(OptionRun& run, FlowState& flow, bool& not_found) {
    platform::Console& console = run.console;
    const Kind& row = kind(run.option.code);
    const SlotSeries& series = slot_series(row.series);

    for (const edit::SlotEntry& entry : run.session.slot_members(row.series)) {
        flow.chosen_slot = entry.slot;
        console.printf("%s ROM - - - [%c] : %s\n", series.label, series.slot_character(entry.slot),
                       printable_name(entry.stored_name).c_str());
        ++flow.menu_count;
    }
    if (flow.menu_count == 0) {
        // Without a slot member the kinds an old BIOS kept at a fixed place are sought there.
        if (row.old_load_address) {
            flow.type_word = row.old_type_word;
        } else {
            not_found = true;
        }
        return true;
    }
    if (flow.menu_count >= 2) {
        console.print("Enter a choice:");
        const int c = console.read_choice();
        int slot = -1;
        const bool numbered_slots = series.lettered < series.slots();
        const bool lettered_slots = series.lettered > 0;
        if (numbered_slots && c >= '1' && c <= '6') slot = c - '1' + series.lettered;
        if (lettered_slots && c >= 'A' && c <= 'Z') slot = c - 'A';
        if (lettered_slots && c >= 'a' && c <= 'z') slot = c - 'a';
        if (slot < 0) return false;
        flow.chosen_slot = slot;
    }
    flow.type_word = static_cast<std::uint16_t>(flow.type_word + flow.chosen_slot);
    return true;
}

// Asks for the extract file name and checks it. None when it is refused (already said): the
// option then fails.
std::optional<std::string> read_target_name(OptionRun& run) {
    platform::Console& console = run.console;
    console.print("Enter an extract file Name:");
    const std::optional<std::string> word = console.read_word();
    if (!word) {
        console.message("No extract file name was typed; nothing is extracted.");
        return std::nullopt;
    }
    if (word->size() > kNameMax) {
        console.messagef("The file name %s is longer than 39 characters; nothing is extracted.", word->c_str());
        return std::nullopt;
    }
    if (platform::same_file(*word, run.image_path())) {
        console.messagef("CAUTION: %s file is the BIOS image being edited; choose another file name.", word->c_str());
        return std::nullopt;
    }
    if (const char* scratch = working_file_named_by(*word)) {
        console.messagef("CAUTION: %s file is the scratch file %s of this program; choose another file name.",
                         word->c_str(), scratch);
        return std::nullopt;
    }
    return word;
}

// Creates the scratch file `path` holding the member's bytes as they stand; removes it again
// when it cannot be written whole.
bool copy_out(OptionRun& run, const char* path, const std::vector<std::uint8_t>& bytes) {
    platform::Stream out = platform::Stream::open(path, "w+b");
    if (!out) {
        run.console.messagef("Can't create %s file", path);
        return false;
    }
    const bool written = out.write(bytes.data(), bytes.size()) == bytes.size();
    if (!out.close() || !written) {
        run.console.messagef("Can't write %s file", path);
        platform::remove_file(path);
        return false;
    }
    return true;
}

// Puts the finished "original.tmp" in place of the user's file, wherever that lies (another
// file system too): through a temporary file beside the target, renamed over it only when
// complete, so an existing file is never lost. "original.tmp" goes either way.
bool put_in_place(OptionRun& run, const std::string& target, const std::vector<std::uint8_t>& data) {
    std::string why;
    const bool placed = platform::write_output(target, data.data(), data.size(), &why);
    platform::remove_file(kDecodedFile);
    if (placed) return true;
    run.console.messagef("Can't write %s file (%s)", target.c_str(), why.c_str());
    return false;
}

// Decodes the member into the file `target`. The target is only replaced by data of the
// member's length and CRC.
bool extract_member_to(OptionRun& run, const edit::FoundMember& member, const std::string& target) {
    platform::remove_file(kDecodedFile);
    // The member's copy is made as it always has been, so that a directory it cannot be made in
    // is told the same way; the member is decoded from the bytes in memory.
    const std::vector<std::uint8_t> copy = run.session.area_bytes(member.place, member.footprint);
    if (!copy_out(run, kMemberCopy, copy)) return false;
    platform::remove_file(kMemberCopy);
    const lzh::MemberDecode decoded = run.session.decode(copy, member::kLargestModule);
    lzh::write_decoded_file(run.console, decoded, kMemberCopy);
    switch (edit::check_extracted(copy, decoded).refusal) {
        case edit::EditRefusal::none: break;
        case edit::EditRefusal::crc_failed:
            run.console.messagef("CAUTION: the data fails its CRC check; %s file is left as it was.", target.c_str());
            return false;
        default:
            run.console.messagef("Can't write %s file", kDecodedFile);
            platform::remove_file(kDecodedFile);
            return false;
    }
    return put_in_place(run, target, decoded.data);
}

void print_result(OptionRun& run, const FlowState& flow) {
    const CurrentOption& option = run.option;
    const char* verb = flow.extract ? "extracted" : "release";
    const bool numbered =
        option.code == kPci || option.code == kIsa || (option.code == kVga && flow.menu_count != 0);
    if (numbered) {
        const SlotSeries& series = slot_series(kind(option.code).series);
        run.console.printf("[%s-%c] ROM is %s\n", series.label, series.slot_character(flow.chosen_slot), verb);
    } else if (option.code == kVga) {
        run.console.printf("[%s] ROM is %s\n", "VGA", verb);
    } else {
        run.console.printf("[%s] ROM is %s", kind(option.code).short_name, option.argument.c_str());
    }
}

// A 2 Mbit image's keyboard-controller ROM; an image without one is left as it is, silently.
OptionOutcome keyboard_rom(OptionRun& run, const FlowState& flow) {
    edit::EditOutcome outcome;
    const std::optional<edit::FoundMember> rom = run.session.find_kbc_rom(outcome);
    if (!outcome.done()) {
        run.console.message("CAUTION: [KBC] ROM runs past the end of the compressed area; nothing is done.");
        return kRefused;
    }
    if (!rom) return {};
    if (flow.extract) {
        const std::optional<std::string> target = read_target_name(run);
        if (!target) return kRefused;
        platform::remove_file(kDecodedFile);
        const std::vector<std::uint8_t> bytes = run.session.area_bytes(rom->place, rom->footprint);
        if (!copy_out(run, kDecodedFile, bytes) || !put_in_place(run, *target, bytes)) return kRefused;
        run.console.print("[KBC] ROM is extracted\n");
    } else {
        run.session.release(*rom);
        run.console.print("[KBC] ROM is release\n");
    }
    return {};
}

}  // namespace

OptionOutcome release_or_extract(OptionRun& run) {
    const CurrentOption& option = run.option;
    edit::EditSession& session = run.session;
    FlowState flow;
    flow.extract = equals_ignoring_case(option.argument, "extract");
    flow.type_word = option.type_word;

    if (option.code == kKbc) return keyboard_rom(run, flow);

    bool not_found = false;
    if (kind(option.code).series != Series::none && !session.old_bios()) {
        // A typed choice that is no slot ends the handling of options.
        if (!slot_menu(run, flow, not_found)) return {.ends_run = true};
    }

    const char* short_name = kind(option.code).short_name;
    edit::EditOutcome outcome = edit::EditOutcome::refused(edit::EditRefusal::not_found_in_chain);
    std::optional<edit::FoundMember> found;
    if (!not_found) found = session.find(flow.type_word, outcome);
    if (outcome.refusal == edit::EditRefusal::not_found_in_chain) {
        run.console.printf("Can't found [%s] ROM...\n", short_name);
        return {};
    }
    if (!found) {
        run.console.messagef("CAUTION: [%s] ROM runs past the end of the compressed area; nothing is done.", short_name);
        return kRefused;
    }
    if (flow.extract) {
        const std::optional<std::string> target = read_target_name(run);
        if (!target || !extract_member_to(run, *found, *target)) return kRefused;
    } else {
        session.release(*found);
    }
    print_result(run, flow);
    return {};
}

}  // namespace pakex
