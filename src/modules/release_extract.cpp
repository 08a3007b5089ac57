#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "pakex/archive_files.h"
#include "pakex/bytes.h"
#include "pakex/chain_walk.h"
#include "pakex/codec.h"
#include "pakex/compaction.h"
#include "pakex/console.h"
#include "pakex/files.h"
#include "pakex/flows.h"
#include "pakex/image_state.h"
#include "pakex/kbc_rom.h"
#include "pakex/kind_table.h"
#include "pakex/member_header.h"
#include "pakex/run_state.h"
#include "pakex/scratch_files.h"

namespace pakex {

namespace {

constexpr std::size_t kNameMax = 39;  // name_buffer holds 40 bytes with its terminating zero

struct FlowState {
    bool extract = false;
    // Type word of the member released or extracted: the option's, or the slot chosen.
    std::uint16_t type_word = 0;
    std::int16_t menu_count = 0;
    std::int16_t chosen_slot = 0;
    std::array<char, kNameMax + 1> name_buffer{};
};

// The chain as the release and extract flow steps through it: the walk without its guard, each
// member handed to `visit` (the keyboard-controller ROM is stepped over). `visit` returns false
// to end the walk.
void scan_chain(ImageState& image, bool stop_at_erased_second_window,
                const std::function<bool(const WalkMember&)>& visit) {
    WalkHooks hooks;
    hooks.on_member = [&](ImageState&, const WalkMember& m) {
        if (m.is_kbc_rom) return WalkStep::next;
        return visit(m) ? WalkStep::next : WalkStep::stop;
    };
    WalkRules rules;
    rules.guard = false;
    rules.stop_at_erased_second_window = stop_at_erased_second_window;
    walk_chain(image, hooks, rules);
}

// Copies the stored name of the member at `place`, cut to what name_buffer holds and to the
// bytes the window has.
void copy_stored_name(const ImageState& image, const WalkPlace& place, FlowState& flow) {
    const std::uint32_t position = place.position;
    const std::uint8_t* m = image.at(place.window) + position;
    std::size_t count = member::name_length(m);
    if (count > kNameMax) count = kNameMax;
    const std::size_t room = kWindowSize - position - member::kName;
    if (count > room) count = room;
    std::memcpy(flow.name_buffer.data(), m + member::kName, count);
    flow.name_buffer[count] = '\0';
}

// The slot series menu. Returns false when the typed choice ends the handling of options.
// Sets `not_found` when the series has no member and the kind has no plain module.
bool slot_menu(Session& session, FlowState& flow, bool& not_found) {
    ImageState& image = session.image;
    platform::Console& console = session.console;
    const Kind& row = kind(session.option.code);
    const SlotSeries& series = slot_series(row.series);

    scan_chain(image, false, [&](const WalkMember& m) {
        const std::uint16_t type = m.type_word;
        if (!is_slot_type(type)) return true;
        copy_stored_name(image, m.place(), flow);
        if (!series.holds(type)) return true;
        flow.chosen_slot = static_cast<std::int16_t>(type - series.first);
        console.printf("%s ROM - - - [%c] : %s\n", series.label, series.slot_character(flow.chosen_slot),
                       flow.name_buffer.data());
        ++flow.menu_count;
        return true;
    });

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
        flow.chosen_slot = static_cast<std::int16_t>(slot);
    }
    flow.type_word = static_cast<std::uint16_t>(flow.type_word + flow.chosen_slot);
    return true;
}

// A failure that the flow mends: said on the console, no result line, the option counts as
// failed.
constexpr OptionOutcome kRefused{.failed = true};

// Asks for the extract file name and checks it. None when it is refused (already said): the
// option then fails.
std::optional<std::string> read_target_name(Session& session) {
    platform::Console& console = session.console;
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
    if (platform::same_file(*word, session.command_line.image_path)) {
        console.messagef("CAUTION: %s file is the BIOS image being edited; choose another file name.",
                         word->c_str());
        return std::nullopt;
    }
    if (const char* scratch = working_file_named_by(*word)) {
        console.messagef("CAUTION: %s file is the scratch file %s of this program; choose another file name.",
                         word->c_str(), scratch);
        return std::nullopt;
    }
    return word;
}

// Writes `length` bytes of the area from `start` on into `out`; a stretch that runs past
// area_limit continues at the start of the second window.
bool write_area_bytes(const ImageState& image, platform::Stream& out, const WalkPlace& start, std::uint32_t length) {
    const std::uint32_t first = std::min(length, image.area_limit - start.position);
    if (out.write(image.at(start.window) + start.position, first) != first) return false;
    if (first == length) return true;
    const std::uint32_t rest = length - first;
    return out.write(image.at(kSecondWindow), rest) == rest;
}

// Creates `path` and fills it with the area bytes, which `copy` receives as well; removes it
// again when that fails.
bool copy_out(Session& session, const char* path, const WalkPlace& start, std::uint32_t length,
              platform::WrittenCopy& copy) {
    platform::Stream out = platform::Stream::open_copied(path, "w+b", copy);
    if (!out) {
        session.console.messagef("Can't create %s file", path);
        return false;
    }
    const bool written = write_area_bytes(session.image, out, start, length);
    if (!out.close() || !written) {
        session.console.messagef("Can't write %s file", path);
        platform::remove_file(path);
        return false;
    }
    return true;
}

// Puts the finished "original.tmp" in place of the user's file, wherever that lies (another
// file system too): through a temporary file beside the target, renamed over it only when
// complete, so an existing file is never lost. "original.tmp" goes either way.
bool put_in_place(Session& session, const std::string& target, const std::vector<std::uint8_t>& data) {
    std::string why;
    const bool placed = platform::replace_file(target, data.data(), data.size(), &why, nullptr);
    platform::remove_file(kDecodedFile);
    if (placed) return true;
    session.console.messagef("Can't write %s file (%s)", target.c_str(), why.c_str());
    return false;
}

// The data CRC a level 0 or 1 header keeps behind the name; none when the header has no room
// for it there. Read from the member's copy: a header may run on into the second window.
std::optional<std::uint16_t> stored_data_crc(const std::vector<std::uint8_t>& copy) {
    if (copy.size() <= member::kLeadBytes) return std::nullopt;
    const std::uint8_t* m = copy.data();
    return member::stored_data_crc(m + member::kLeadBytes,
                                   std::min<std::size_t>(member::header_size(m), copy.size() - member::kLeadBytes));
}

// Decodes the member at `place` into the file `target`. The target is only replaced by data
// of the member's length and CRC.
bool extract_member_to(Session& session, const WalkPlace& place, std::uint32_t footprint, const std::string& target) {
    const std::uint8_t* m = session.image.at(place.window) + place.position;
    const std::uint32_t expected = member::original_size(m);
    platform::remove_file(kDecodedFile);
    // The member's copy is made as it always has been, so that a directory it cannot be made in
    // is told the same way; the member is decoded from the bytes in memory.
    platform::WrittenCopy copy;
    if (!copy_out(session, kMemberCopy, place, footprint, copy)) return false;
    platform::remove_file(kMemberCopy);
    const std::optional<std::uint16_t> crc = stored_data_crc(copy);
    const lzh::MemberDecode decoded =
        lzh::extract_to_decoded_file(session.codec, copy, kMemberCopy, member::kLargestModule);
    if (decoded.data.size() != expected) {
        session.console.messagef("Can't write %s file", kDecodedFile);
        platform::remove_file(kDecodedFile);
        return false;
    }
    if (crc && lzh::crc16(decoded.data.data(), decoded.data.size()) != *crc) {
        session.console.messagef("CAUTION: the data fails its CRC check; %s file is left as it was.", target.c_str());
        return false;
    }
    return put_in_place(session, target, decoded.data);
}

// Closes the gap of a removed stretch.
void remove_stretch(ImageState& image, const WalkPlace& start, std::uint32_t length) {
    compact_area(image, start, length);
}

void print_result(Session& session, const FlowState& flow) {
    const CurrentOption& option = session.option;
    const char* verb = flow.extract ? "extracted" : "release";
    const bool numbered =
        option.code == kPci || option.code == kIsa || (option.code == kVga && flow.menu_count != 0);
    if (numbered) {
        const SlotSeries& series = slot_series(kind(option.code).series);
        session.console.printf("[%s-%c] ROM is %s\n", series.label, series.slot_character(flow.chosen_slot), verb);
    } else if (option.code == kVga) {
        session.console.printf("[%s] ROM is %s\n", "VGA", verb);
    } else {
        session.console.printf("[%s] ROM is %s", kind(option.code).short_name, option.argument.c_str());
    }
}

// A 2 Mbit image's keyboard-controller ROM; an image without one is left as it is, silently.
OptionOutcome keyboard_rom(Session& session, const FlowState& flow) {
    ImageState& image = session.image;
    if (image.area_start != 0) return {};
    const WalkPlace area_start{image.first_window, 0};
    const std::uint32_t length = kbc_rom_length(image.at(area_start.window), kWindowSize);
    if (length == 0) return {};
    if (!compaction_fits(image, area_start, length)) {
        session.console.message("CAUTION: [KBC] ROM runs past the end of the compressed area; nothing is done.");
        return kRefused;
    }
    if (flow.extract) {
        const std::optional<std::string> target = read_target_name(session);
        if (!target) return kRefused;
        platform::remove_file(kDecodedFile);
        platform::WrittenCopy rom;
        if (!copy_out(session, kDecodedFile, area_start, length, rom) || !put_in_place(session, *target, rom))
            return kRefused;
        session.console.print("[KBC] ROM is extracted\n");
    } else {
        remove_stretch(image, area_start, length);
        session.console.print("[KBC] ROM is release\n");
    }
    return {};
}

}  // namespace

OptionOutcome release_or_extract(Session& session) {
    const CurrentOption& option = session.option;
    ImageState& image = session.image;
    FlowState flow;
    flow.extract = equals_ignoring_case(option.argument, "extract");
    flow.type_word = option.type_word;

    if (option.code == kKbc) return keyboard_rom(session, flow);

    bool not_found = false;
    if (kind(option.code).series != Series::none && !image.old_bios) {
        // A typed choice that is no slot ends the handling of options.
        if (!slot_menu(session, flow, not_found)) return {.ends_run = true};
    }

    std::optional<WalkPlace> found;
    if (!not_found) {
        scan_chain(image, true, [&](const WalkMember& m) {
            if (m.type_word != flow.type_word) return true;
            found = m.place();
            return false;
        });
    }
    const char* short_name = kind(option.code).short_name;
    if (!found) {
        session.console.printf("Can't found [%s] ROM...\n", short_name);
        return {};
    }

    const WalkPlace place = *found;
    const std::uint64_t footprint = member::footprint(image.at(place.window) + place.position);
    if (footprint > kWindowSize * 2u || !compaction_fits(image, place, static_cast<std::uint32_t>(footprint))) {
        session.console.messagef("CAUTION: [%s] ROM runs past the end of the compressed area; nothing is done.",
                                 short_name);
        return kRefused;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(footprint);
    if (flow.extract) {
        const std::optional<std::string> target = read_target_name(session);
        if (!target || !extract_member_to(session, place, length, *target)) return kRefused;
    } else {
        remove_stretch(image, place, length);
    }
    print_result(session, flow);
    return {};
}

}  // namespace pakex
