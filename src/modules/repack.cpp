// Every -lh5- member of the chain packed again by the optimising encoder: its data and its
// compressed size change, nothing else of its header, and the area closes up behind it.
#include <algorithm>
#include <cstring>

#include "session_state.h"
#include "pakex/bytes.h"
#include "pakex/chain_walk.h"
#include "compaction.h"
#include "pakex/member_header.h"

namespace pakex::edit {

namespace {

// The member's header as it stands, with the new compressed data behind it and the archive's
// end byte: the same fields, the compressed size and the header checksum made right.
std::vector<std::uint8_t> member_with_data(const std::vector<std::uint8_t>& member, std::span<const std::uint8_t> data) {
    const std::size_t header = member::header_size(member.data()) + 2u;
    std::vector<std::uint8_t> bytes(member.begin(), member.begin() + static_cast<long>(header));
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(0);  // the end byte of the one-member archive, which the footprint counts
    write_u32(bytes.data() + member::kCompressedSize, static_cast<std::uint32_t>(data.size()));
    bytes[member::kHeaderChecksum] = member::header_checksum(bytes.data());
    return bytes;
}

}  // namespace

EditOutcome EditSession::repack(RepackReport& report) {
    report = {};
    ImageState& image = state_->image;
    const ChainView chain = this->chain();
    if (chain.end == WalkEnd::damaged) return EditOutcome::refused(EditRefusal::chain_damaged);
    struct Replacement {
        WalkPlace place;
        std::uint32_t footprint = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Replacement> replacements;
    for (const ChainEntry& entry : chain.entries) {
        const WalkMember& m = entry.walked;
        RepackedMember note{m.row, m.type_word, entry.stored_name, m.footprint, m.footprint, ""};
        const std::vector<std::uint8_t> member = member_bytes(m.place(), m.footprint);
        if (m.is_kbc_rom) {
            note.kept_because = "a keyboard-controller ROM";
        } else if (!member::is_lh5(member.data())) {
            note.kept_because = "stored as it is";
        } else if (member[member::kHeaderChecksum] != member::header_checksum(member.data())) {
            note.kept_because = "its header checksum is wrong";
        } else {
            const lzh::MemberDecode decoded = decode(member, member::kLargestModule);
            if (!decoded.decoded() || !decoded.crc_ok() || decoded.data.size() != member::original_size(member.data())) {
                note.kept_because = "it does not decode whole";
            } else {
                // The name and address only make the encoder's own header, which is not kept.
                const lzh::MemberSpec wanted{"REPACK", "7000:0", false, lzh::Packing::best};
                const lzh::EncodedArchive packed = state_->encoder.encode(decoded.data, wanted);
                const std::span<const std::uint8_t> data(packed.bytes.data() + packed.header_bytes, packed.data_bytes);
                if (packed.problem || packed.stored || data.size() >= member::compressed_size(member.data())) {
                    note.kept_because = "it comes out no smaller";
                } else {
                    std::vector<std::uint8_t> bytes = member_with_data(member, data);
                    note.footprint_after = static_cast<std::uint32_t>(bytes.size());
                    replacements.push_back({m.place(), m.footprint, std::move(bytes)});
                }
                report.packed_before += m.footprint;
            }
        }
        report.freed += note.footprint_before - note.footprint_after;
        report.members.push_back(std::move(note));
    }
    // From the last member to the first, so that the places of those before stay as the walk
    // found them: each takes its new bytes and the gap behind it closes.
    for (auto r = replacements.rbegin(); r != replacements.rend(); ++r) {
        const std::uint32_t shrink = r->footprint - static_cast<std::uint32_t>(r->bytes.size());
        WalkPlace gap{r->place.window, r->place.position + static_cast<std::uint32_t>(r->bytes.size())};
        // A member that still straddles leaves its gap in the second window.
        if (gap.position >= image.area_limit && image.area_runs_on(gap.window))
            gap = {kSecondWindow, gap.position - image.area_limit};
        compact_area(image, gap, shrink);
        // The new bytes go where the member was, running on into the second window where it
        // straddles, as its old bytes did.
        const std::uint32_t here = std::min<std::uint32_t>(static_cast<std::uint32_t>(r->bytes.size()),
                                                           kWindowSize - r->place.position);
        std::memcpy(image.at(r->place.window) + r->place.position, r->bytes.data(), here);
        if (here < r->bytes.size())
            std::memcpy(image.at(kSecondWindow), r->bytes.data() + here, r->bytes.size() - here);
    }
    return {};
}

}  // namespace pakex::edit
