// Appending a module at the end of the chain, after removing the older copies it replaces and
// choosing its slot in the VGA, PCI or ISA series; and the keyboard-controller ROM, which goes
// in front of the chain.
#include <algorithm>
#include <cstring>

#include "module_input.h"
#include "session_state.h"
#include "pakex/bytes.h"
#include "pakex/chain_walk.h"
#include "compaction.h"
#include "pakex/kbc_rom.h"
#include "pakex/member_header.h"

namespace pakex::edit {

namespace {

class AddWalk {
public:
    AddWalk(EditSession& session, EditSession::State& state, PreparedModule& module, EditEvents& events)
        : session_(session), image_(state.image), slot_marks_(state.slot_marks), module_(module), events_(events),
          type_word_(module.placement.type_word), series_(series_holding(module.placement.type_word)) {}

    EditOutcome run();

private:
    WalkStep visit(const WalkMember& m);
    // Slot bookkeeping of a walked slot member; false when it ends the walk.
    bool keep_slot_books(const WalkMember& m, std::uint16_t type);
    bool replace(const WalkMember& m);
    void append(const WalkPlace& end_mark);
    void insert_kbc_rom(const WalkPlace& end_mark);
    std::uint32_t new_member_length() const;
    // Ends the edit with `why`: the image goes back to what it was.
    void refuse(EditRefusal why) {
        outcome_.refusal = why;
        restore_area(image_, before_);
    }
    void no_space(std::uint32_t overrun) {
        outcome_.overrun = overrun;
        refuse(EditRefusal::no_space);
    }

    EditSession& session_;
    ImageState& image_;
    std::array<bool, kSlotMarkCount>& slot_marks_;
    PreparedModule& module_;
    EditEvents& events_;
    // The type word the new module goes in under: the prepared one, or the next free slot.
    std::uint16_t type_word_;
    const Series series_;
    AreaCopy before_;
    EditOutcome outcome_;
    bool same_rom_ = false;
    bool ended_by_walk_ = false;
    WalkPlace end_mark_;
    std::uint32_t last_next_ = 0;
};

std::uint32_t AddWalk::new_member_length() const {
    const std::uint8_t* m = module_.archive.data();
    if (module_.kind == kKbc) return module_.kbc_length;
    // A stored member is measured without the archive's end byte.
    if (member::is_lh0(m)) return member::header_size(m) + 2u + member::original_size(m);
    return static_cast<std::uint32_t>(module_.archive.size());
}

bool AddWalk::keep_slot_books(const WalkMember& m, std::uint16_t type) {
    const std::size_t slot = type - kSlotFirst;
    const std::vector<std::uint8_t> copy = session_.member_bytes(m.place(), m.footprint);
    const lzh::MemberDecode decoded = session_.decode(copy, member::kLargestModule);
    if (!events_.slot_member_read(copy, decoded)) {
        refuse(EditRefusal::stopped);
        return false;
    }
    if (decoded.failed()) {
        outcome_.detail = decoded.message("the slot member");
        refuse(EditRefusal::decode_failed);
        return false;
    }
    const std::size_t compared = std::min<std::size_t>(decoded.data.size(), kRomHeadSize);
    bool same = false;
    if (module_.kind == kIsa) {
        // Only bytes the new ROM really has count; a ROM that gave none is the same as nothing.
        same = module_.rom_head_length > 0 && compared >= module_.rom_head_length &&
               std::memcmp(decoded.data.data(), module_.rom_head.data(), module_.rom_head_length) == 0;
    } else {
        const auto ids = pci_ids(decoded.data.data(), compared);
        same = module_.pci_ids && ids && *ids == *module_.pci_ids;
    }
    if (same) same_rom_ = true;

    slot_marks_[slot] = true;
    if (type == type_word_ && !same_rom_) {
        std::size_t next = slot + 1;
        while (next < slot_marks_.size() && slot_marks_[next]) ++next;
        type_word_ = static_cast<std::uint16_t>(kSlotFirst + next);
    }

    // The limits belong to the option-ROM kinds; "/other" with a slot address has none.
    const bool rom_kind = module_.kind != kOther;
    if (rom_kind && type_word_ > slot_series(series_).last) {
        outcome_.series = series_;
        refuse(EditRefusal::slot_limit);
        return false;
    }
    return true;
}

bool AddWalk::replace(const WalkMember& m) {
    const std::uint64_t stop = std::uint64_t{m.position} + m.footprint;
    const bool carries = image_.area_runs_on(m.window);
    if (m.position >= image_.area_limit || (stop > image_.area_limit && !(carries && stop - image_.area_limit < kWindowSize))) {
        outcome_.position = m.position;
        refuse(EditRefusal::runs_past_area);
        return false;
    }
    compact_area(image_, m.place(), m.footprint);
    // The replaced copy's removal goes to the file at once, with every earlier change of the window.
    note_window_written(image_);
    same_rom_ = false;
    return true;
}

WalkStep AddWalk::visit(const WalkMember& m) {
    last_next_ = m.position + m.footprint;
    if (m.is_kbc_rom || module_.kind == kKbc) return WalkStep::next;
    const std::uint16_t type = member::type_word(image_.at(m.window) + m.position);
    if (series_ != Series::none && is_slot_type(type) && !keep_slot_books(m, type)) {
        ended_by_walk_ = true;
        return WalkStep::stop;
    }
    if (type == type_word_ || same_rom_) {
        if (module_.kind == kIsa) {
            refuse(EditRefusal::isa_rom_exists);
            ended_by_walk_ = true;
            return WalkStep::stop;
        }
        if (!replace(m)) {
            ended_by_walk_ = true;
            return WalkStep::stop;
        }
        return WalkStep::again;
    }
    return WalkStep::next;
}

void AddWalk::append(const WalkPlace& end_mark) {
    const std::uint32_t position = end_mark.position;
    const std::uint32_t limit = image_.area_limit;
    const std::uint32_t length = new_member_length();
    const std::uint32_t footprint = static_cast<std::uint32_t>(module_.archive.size());
    if (std::uint64_t{position} + kHeaderRoom >= limit) {
        no_space(position + std::max(length, kHeaderRoom) - limit);
        return;
    }
    const bool straddles = image_.area_runs_on(end_mark.window) && position + length >= limit;
    if (!straddles && (position + length >= limit || position + footprint > limit)) {
        no_space(position + length - limit);
        return;
    }

    // The slot's words go into the prepared archive itself: it is appended once and not used
    // again, so no copy of it is needed.
    std::vector<std::uint8_t>& bytes = module_.archive;
    std::uint8_t* header = bytes.data();
    if (series_ != Series::none) {
        write_u16(header + member::kTypeWord, type_word_);
        if (module_.kind == kIsa && module_.isa_segment != 0) write_u16(header + member::kLoadOffset, module_.isa_segment);
        header[member::kHeaderChecksum] = member::header_checksum(header);
    }
    std::uint8_t* window = image_.at(end_mark.window);
    if (straddles) {
        const std::uint32_t first = limit - position;
        std::memcpy(window + position, bytes.data(), first);
        std::memcpy(image_.at(kSecondWindow), bytes.data() + first, footprint - first);
    } else {
        std::memcpy(window + position, bytes.data(), footprint);
    }
}

// The chain up to its end mark moves up by the ROM's length, across both windows of the 2 Mbit
// image.
void AddWalk::insert_kbc_rom(const WalkPlace& end) {
    const std::uint32_t limit = image_.area_limit;
    const std::uint32_t length = module_.kbc_length;
    const std::uint32_t end_mark = end.position;
    const bool in_second = end.window.is_second();
    if (length >= limit) {
        no_space(length - limit + 1);
        return;
    }
    // Behind an end mark in the second window, or in an image whose area has no second window
    // (no decompression header), there is nowhere further to push the chain.
    const bool has_second_window = end.window.index >= 1 && limit >= kWindowSize;
    if ((in_second || !has_second_window) && end_mark + length >= limit) {
        no_space(end_mark + length - limit);
        return;
    }
    // The chain up to its end mark moves up by the ROM's length as one range from the start of
    // the first window; whatever the first window pushes off its end starts the second.
    const std::uint32_t chain_end = (in_second ? limit : 0) + end_mark;
    const std::uint32_t range_length = std::max(limit, chain_end + length);
    insert_into_range(image_.file.data(), range_length, module_.archive.data(), length);
}

EditOutcome AddWalk::run() {
    if (module_.kind == kKbc && !image_.first_window.is_second() && image_.area_start == 0 &&
        kbc_rom_length(image_.at(image_.first_window), kWindowSize) != 0) {
        // A second ROM in front of the first would hide it from every later walk.
        return EditOutcome::refused(EditRefusal::kbc_present);
    }
    before_ = copy_area(image_);
    last_next_ = image_.area_start;
    WalkHooks hooks;
    hooks.on_member = [this](const WalkMember& m) { return visit(m); };
    hooks.on_end_mark = [this](const WalkPlace& end_mark) { end_mark_ = end_mark; };
    const WalkEnd end = walk_chain(image_, hooks);

    // A limit, the ISA caution or a slot member that could not be read: nothing is added, and a
    // copy removed on the way has come back.
    if (ended_by_walk_) return outcome_;
    if (end == WalkEnd::area_end) {
        // The chain fills the area up to its last 64 bytes: no place is left for a header.
        const std::uint32_t need = std::max(new_member_length(), kHeaderRoom);
        no_space(last_next_ + need - image_.area_limit);
        return outcome_;
    }
    if (end != WalkEnd::end_mark) {
        refuse(EditRefusal::no_end_mark);
        return outcome_;
    }
    if (module_.kind == kKbc)
        insert_kbc_rom(end_mark_);
    else
        append(end_mark_);
    return outcome_;
}

}  // namespace

EditOutcome EditSession::put(PreparedModule& module, EditEvents& events) {
    AddWalk walk(*this, *state_, module, events);
    return walk.run();
}

}  // namespace pakex::edit
