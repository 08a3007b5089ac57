// Appending a module at the end of the chain, after removing the older copies it replaces and
// choosing its slot in the VGA, PCI or ISA series.
#include <algorithm>
#include <cstring>

#include "modules/add_flow.h"
#include "pakex/archive_files.h"
#include "pakex/bytes.h"
#include "pakex/chain_walk.h"
#include "pakex/codec.h"
#include "pakex/compaction.h"
#include "pakex/console.h"
#include "pakex/files.h"
#include "pakex/image_state.h"
#include "pakex/kbc_rom.h"
#include "pakex/kind_table.h"
#include "pakex/member_header.h"
#include "pakex/run_state.h"
#include "pakex/scratch_files.h"

namespace pakex {

namespace {

// The footprint bytes of a walked member. One that runs past the end of the first window of a
// 2 Mbit image continues at the start of the second. In an over-full area a member may end
// past area_limit but still inside the window: its bytes there are its own.
std::vector<std::uint8_t> member_bytes(const ImageState& image, const WalkMember& m) {
    std::vector<std::uint8_t> bytes(m.footprint, 0xFF);
    const std::uint32_t end = kWindowSize;
    const std::uint32_t here = m.position < end ? std::min(m.footprint, end - m.position) : 0;
    std::memcpy(bytes.data(), image.at(m.window) + m.position, here);
    if (here < m.footprint && image.is_2mbit() && !m.window.is_second())
        std::memcpy(bytes.data() + here, image.file.data() + kSecondWindowOffset, m.footprint - here);
    return bytes;
}

class AddWalk {
public:
    AddWalk(Session& session, PreparedInput& input, OptionOutcome& outcome)
        : s_(session), line_(session.command_line), option_(session.option), slot_marks_(session.slot_marks),
          image_(session.image), console_(session.console), input_(input), outcome_(outcome),
          type_word_(input.type_word), series_(series_holding(input.type_word)) {}

    void run();

private:
    WalkStep visit(const WalkMember& m);
    // Slot bookkeeping of a walked slot member; false when a slot limit ends the walk.
    bool keep_slot_books(const WalkMember& m, std::uint16_t type);
    bool replace(const WalkMember& m);
    void append(const WalkPlace& end_mark);
    std::uint32_t new_member_length() const;
    void note_failure() { outcome_.failed = true; }
    void fail_unchanged() { restore_area(image_, before_); }
    void no_space(std::uint32_t overrun) {
        report_no_space(s_, overrun);
        note_failure();
        fail_unchanged();
    }

    Session& s_;
    const CommandLine& line_;
    const CurrentOption& option_;
    SlotMarks& slot_marks_;
    ImageState& image_;
    platform::Console& console_;
    PreparedInput& input_;
    OptionOutcome& outcome_;
    // The type word the new module goes in under: the prepared one, or the next free slot.
    std::uint16_t type_word_;
    const Series series_;
    AreaCopy before_;
    bool same_rom_ = false;
    bool ended_by_flow_ = false;
    WalkPlace end_mark_;
    std::uint32_t last_next_ = 0;
};

std::uint32_t AddWalk::new_member_length() const {
    const std::uint8_t* m = input_.archive.data();
    if (option_.code == kKbc) return input_.kbc_length;
    // A stored member is measured without the archive's end byte.
    if (member::is_lh0(m)) return member::header_size(m) + 2u + member::original_size(m);
    return static_cast<std::uint32_t>(input_.archive.size());
}

bool AddWalk::keep_slot_books(const WalkMember& m, std::uint16_t type) {
    const std::size_t slot = type - kSlotFirst;
    const std::vector<std::uint8_t> copy = member_bytes(image_, m);
    platform::Stream out = platform::Stream::open(kSlotMemberCopy, "wb");
    if (!out || out.write(copy.data(), copy.size()) != copy.size() || !out.close()) {
        console_.messagef("Can't create %s file", kSlotMemberCopy);
        note_failure();
        return false;
    }
    // The copy is made as it always has been, so that a directory it cannot be made in is told
    // the same way; the member is decoded from the bytes in memory.
    platform::remove_file(kSlotMemberCopy);
    platform::remove_file(kDecodedFile);
    input_.rom_decoded = true;
    std::vector<std::uint8_t> decoded =
        lzh::extract_to_decoded_file(s_.codec, copy, kSlotMemberCopy, member::kLargestModule).data;
    decoded.resize(std::min<std::size_t>(decoded.size(), kRomHeadSize));

    bool same = false;
    if (option_.code == kIsa) {
        // Only bytes the new ROM really has count; a ROM that gave none is the same as nothing.
        same = input_.new_rom_read > 0 && decoded.size() >= input_.new_rom_read &&
               std::memcmp(decoded.data(), input_.new_rom_head.data(), input_.new_rom_read) == 0;
    } else {
        const auto ids = pci_ids(decoded.data(), decoded.size());
        same = input_.new_pci && ids && *ids == *input_.new_pci;
    }
    if (same) same_rom_ = true;

    slot_marks_[slot] = true;
    if (type == type_word_ && !same_rom_) {
        std::size_t next = slot + 1;
        while (next < slot_marks_.size() && slot_marks_[next]) ++next;
        type_word_ = static_cast<std::uint16_t>(kSlotFirst + next);
    }

    // The limits belong to the option-ROM kinds; "/other" with a slot address has none.
    const bool rom_kind = option_.code != kOther;
    const SlotSeries& series = slot_series(series_);
    if (rom_kind && type_word_ > series.last) {
        console_.messagef("WARNING : %s ROM Max %d slots.", series.label, series.slots());
        note_failure();
        return false;
    }
    return true;
}

bool AddWalk::replace(const WalkMember& m) {
    const std::uint64_t stop = std::uint64_t{m.position} + m.footprint;
    const bool carries = image_.area_runs_on(m.window);
    if (m.position >= image_.area_limit || (stop > image_.area_limit && !(carries && stop - image_.area_limit < kWindowSize))) {
        console_.messagef("CAUTION: %s module at %Xh runs past the area, not add ROM", line_.image_path.c_str(),
                          m.position);
        note_failure();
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
    if (m.is_kbc_rom || option_.code == kKbc) return WalkStep::next;
    const std::uint16_t type = member::type_word(image_.at(m.window) + m.position);
    if (series_ != Series::none && is_slot_type(type) && !keep_slot_books(m, type)) {
        ended_by_flow_ = true;
        return WalkStep::stop;
    }
    if (type == type_word_ || same_rom_) {
        if (option_.code == kIsa) {
            console_.messagef("CAUTION : This [%s] ISA ROM Exist", option_.argument.c_str());
            note_failure();
            ended_by_flow_ = true;
            return WalkStep::stop;
        }
        if (!replace(m)) {
            ended_by_flow_ = true;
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
    const std::uint32_t footprint = static_cast<std::uint32_t>(input_.archive.size());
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
    std::vector<std::uint8_t>& bytes = input_.archive;
    std::uint8_t* header = bytes.data();
    if (series_ != Series::none) {
        write_u16(header + member::kTypeWord, type_word_);
        if (option_.code == kIsa && input_.isa_segment != 0) write_u16(header + member::kLoadOffset, input_.isa_segment);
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

void AddWalk::run() {
    if (option_.code == kKbc && !image_.first_window.is_second() && image_.area_start == 0 &&
        kbc_rom_length(image_.at(image_.first_window), kWindowSize) != 0) {
        // A second ROM in front of the first would hide it from every later walk.
        console_.messagef("CAUTION: %s already holds a Keyboard Control ROM, release it first",
                          line_.image_path.c_str());
        note_failure();
        return;
    }
    before_ = copy_area(image_);
    last_next_ = image_.area_start;
    WalkHooks hooks;
    hooks.on_member = [this](ImageState&, const WalkMember& m) { return visit(m); };
    hooks.on_end_mark = [this](ImageState&, const WalkPlace& end_mark) { end_mark_ = end_mark; };
    const WalkEnd end = walk_chain(image_, hooks);

    if (ended_by_flow_) {
        // A limit warning, the ISA caution or a copy that failed: nothing is added, and a copy
        // removed on the way comes back.
        fail_unchanged();
        return;
    }
    if (end == WalkEnd::area_end) {
        // The chain fills the area up to its last 64 bytes: no place is left for a header.
        const std::uint32_t need = std::max(new_member_length(), kHeaderRoom);
        no_space(last_next_ + need - image_.area_limit);
        return;
    }
    if (end != WalkEnd::end_mark) {
        console_.messagef("CAUTION: %s module chain has no end mark behind its last module, not add ROM",
                          line_.image_path.c_str());
        note_failure();
        fail_unchanged();
        return;
    }
    if (option_.code == kKbc) {
        // Refused only after its not-enough-space report.
        if (!insert_kbc_rom(s_, input_, end_mark_)) {
            note_failure();
            fail_unchanged();
        }
        return;
    }
    append(end_mark_);
}

}  // namespace

void report_no_space(Session& session, std::uint32_t overrun) {
    session.console.messagef("%s have not enough space for adding ROM. (Over %04Xh bytes)",
                             session.command_line.image_path.c_str(), overrun & 0xFFFFu);
    session.console.print("\n");
}

void add_or_replace(Session& session, PreparedInput& input, OptionOutcome& outcome) {
    AddWalk walk(session, input, outcome);
    walk.run();
}

}  // namespace pakex
