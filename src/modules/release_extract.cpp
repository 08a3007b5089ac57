// Finding a module for a release or an extract, taking it out and closing the gap, and its
// decoded data.
#include <algorithm>
#include <cstring>

#include "session_state.h"
#include "pakex/chain_walk.h"
#include "compaction.h"
#include "pakex/kbc_rom.h"
#include "pakex/member_header.h"

namespace pakex::edit {

namespace {

// The release menu keeps names in a 40-byte buffer with its terminating zero.
constexpr std::size_t kMenuNameMax = 39;

// The chain as the release and extract step through it: the walk without its guard, each
// member handed to `visit` (the keyboard-controller ROM is stepped over). `visit` returns false
// to end the walk.
template <typename Visit>
void scan_chain(const ImageState& image, bool stop_at_erased_second_window, Visit visit) {
    WalkHooks hooks;
    hooks.on_member = [&](const WalkMember& m) {
        if (m.is_kbc_rom) return WalkStep::next;
        return visit(m) ? WalkStep::next : WalkStep::stop;
    };
    WalkRules rules;
    rules.guard = false;
    rules.stop_at_erased_second_window = stop_at_erased_second_window;
    walk_chain(image, hooks, rules);
}

// The stored name of the member at `place`, cut to what the menu's buffer holds and to the
// bytes the window has.
std::string menu_name(const ImageState& image, const WalkPlace& place) {
    const std::uint8_t* m = image.at(place.window) + place.position;
    std::size_t count = std::min<std::size_t>(member::name_length(m), kMenuNameMax);
    count = std::min<std::size_t>(count, kWindowSize - place.position - member::kName);
    std::string name(reinterpret_cast<const char*>(m + member::kName), count);
    // The buffer is read as a C string.
    name.resize(std::strlen(name.c_str()));
    return name;
}

// A member that lies where it can be closed; runs_past_area otherwise.
std::optional<FoundMember> closable(const ImageState& image, FoundMember found, std::uint64_t footprint,
                                    EditOutcome& outcome) {
    if (footprint > kWindowSize * 2u || !compaction_fits(image, found.place, static_cast<std::uint32_t>(footprint))) {
        outcome.refusal = EditRefusal::runs_past_area;
        outcome.position = found.place.position;
        return std::nullopt;
    }
    found.footprint = static_cast<std::uint32_t>(footprint);
    return found;
}

}  // namespace

std::vector<SlotEntry> EditSession::slot_members(Series series) const {
    const ImageState& image = state_->image;
    const SlotSeries& row = slot_series(series);
    std::vector<SlotEntry> entries;
    scan_chain(image, false, [&](const WalkMember& m) {
        if (row.holds(m.type_word)) entries.push_back({m.type_word - row.first, menu_name(image, m.place())});
        return true;
    });
    return entries;
}

std::optional<FoundMember> EditSession::find(std::uint16_t type_word, EditOutcome& outcome) const {
    outcome = {};
    const ImageState& image = state_->image;
    std::optional<FoundMember> found;
    scan_chain(image, true, [&](const WalkMember& m) {
        if (m.type_word != type_word) return true;
        found = FoundMember{m.place(), 0, m.type_word, false, m.row};
        return false;
    });
    if (!found) {
        outcome.refusal = EditRefusal::not_found_in_chain;
        return std::nullopt;
    }
    return closable(image, *found, member::footprint(image.at(found->place.window) + found->place.position), outcome);
}

std::optional<FoundMember> EditSession::find_kbc_rom(EditOutcome& outcome) const {
    outcome = {};
    const ImageState& image = state_->image;
    if (image.area_start != 0) return std::nullopt;
    const WalkPlace start{image.first_window, 0};
    const std::uint32_t length = kbc_rom_length(image.at(start.window), kWindowSize);
    if (length == 0) return std::nullopt;
    return closable(image, FoundMember{start, 0, 0, true, 1}, length, outcome);
}

std::optional<FoundMember> EditSession::find_row(int row, EditOutcome& outcome) const {
    outcome = {};
    const ChainView view = chain();
    for (const ChainEntry& entry : view.entries) {
        if (entry.walked.row != row) continue;
        const WalkMember& m = entry.walked;
        return closable(state_->image, FoundMember{m.place(), 0, m.type_word, m.is_kbc_rom, m.row}, m.footprint, outcome);
    }
    outcome.refusal = EditRefusal::not_found_in_chain;
    return std::nullopt;
}

std::optional<FoundMember> EditSession::find_kind(std::uint8_t kind_code, std::optional<int> slot,
                                                  EditOutcome& outcome) const {
    outcome = {};
    if (kind_code == kKbc) {
        std::optional<FoundMember> rom = find_kbc_rom(outcome);
        if (!rom && outcome.done()) outcome.refusal = EditRefusal::not_found_in_chain;
        return rom;
    }
    const Kind& row = kind(kind_code);
    std::uint16_t type_word = placement_of(kind_code, old_bios()).type_word;
    if (row.series != Series::none && !old_bios()) {
        const std::vector<SlotEntry> slots = slot_members(row.series);
        if (slots.empty()) {
            // Without a slot member the kinds an old BIOS kept at a fixed place are sought there.
            if (!row.old_load_address) {
                outcome.refusal = EditRefusal::not_found_in_chain;
                return std::nullopt;
            }
            type_word = row.old_type_word;
        } else if (slot) {
            type_word = static_cast<std::uint16_t>(slot_series(row.series).first + *slot);
        } else if (slots.size() == 1) {
            type_word = static_cast<std::uint16_t>(slot_series(row.series).first + slots.front().slot);
        } else {
            outcome.refusal = EditRefusal::several_slots;
            outcome.size = slots.size();
            outcome.series = row.series;
            return std::nullopt;
        }
    }
    return find(type_word, outcome);
}

void EditSession::release(const FoundMember& member) { compact_area(state_->image, member.place, member.footprint); }

EditOutcome check_extracted(std::span<const std::uint8_t> member_bytes, const lzh::MemberDecode& decoded) {
    if (member_bytes.size() <= member::kLeadBytes) return EditOutcome::refused(EditRefusal::decode_failed);
    const std::uint8_t* m = member_bytes.data();
    EditOutcome outcome;
    if (decoded.data.size() != member::original_size(m)) {
        outcome.refusal = EditRefusal::decode_failed;
        outcome.detail = decoded.failed() ? decoded.message("the member") : "it decodes to another size than its header says";
        return outcome;
    }
    // The data CRC a level 0 or 1 header keeps behind the name, read from the member's copy: a
    // header may run on into the second window.
    const std::optional<std::uint16_t> crc = member::stored_data_crc(
        m + member::kLeadBytes, std::min<std::size_t>(member::header_size(m), member_bytes.size() - member::kLeadBytes));
    if (crc && lzh::crc16(decoded.data.data(), decoded.data.size()) != *crc)
        return EditOutcome::refused(EditRefusal::crc_failed);
    return outcome;
}

std::optional<std::vector<std::uint8_t>> EditSession::extract(const FoundMember& found, EditOutcome& outcome) {
    outcome = {};
    if (found.is_kbc_rom) return area_bytes(found.place, found.footprint);
    const std::vector<std::uint8_t> copy = area_bytes(found.place, found.footprint);
    lzh::MemberDecode decoded = decode(copy, member::kLargestModule);
    outcome = check_extracted(copy, decoded);
    if (!outcome.done()) return std::nullopt;
    return std::move(decoded.data);
}

}  // namespace pakex::edit
