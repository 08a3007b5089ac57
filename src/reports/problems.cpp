/*
 * Turns the facts held in an ImageView into sentences for a reader, one string for each problem
 * found. image_problems collects them in a fixed order: boot block, members, end of the chain,
 * checksum, microcode. For each member it calls member_problems, which in turn asks data_problem
 * about the decoded data, and it puts the member's label and offset in front of each answer. An
 * empty list means that these checks had nothing to report.
 */
#include "pakex/reports/problems.h"

#include <cstdio>

#include "pakex/reports/boot_block.h"
#include "pakex/formatted.h"
#include "pakex/reports/json.h"
#include "pakex/image_facts.h"
#include "pakex/member_header.h"

namespace pakex::reports {

namespace {

// Gives at most one problem, and an empty string when the data decoded with a matching CRC;
// member_problems relies on that to decide whether to add a line.
std::string data_problem(const MemberView& m) {
    // Tested before the decode status because such a member is not decoded, so its status would
    // tell nothing about the data.
    if (m.too_large)
        return formatted("claims an original size of %u bytes, more than a module can be; not decoded", m.original_size);
    switch (m.decode.status) {
        case lzh::DecodeStatus::decoded:
            if (!m.decode.crc_ok())
                return formatted("CRC error: the decoded data has CRC %04Xh, the header says %04Xh", m.decode.crc,
                              m.decode.stored_crc.value_or(0));
            return {};
        case lzh::DecodeStatus::no_member: return "holds no member header";
        case lzh::DecodeStatus::unknown_method: return "method " + printable_name(m.method) + " is not one the decoder knows";
        default: return "does not decode: " + m.decode_error();
    }
}

}  // namespace

std::string member_label(const MemberView& m) {
    // The temporary string from printable_name lives until the end of the full expression, so its
    // pointer stays valid while formatted reads it.
    return formatted("member %d (%s)", m.index, m.name.empty() ? m.item.c_str() : printable_name(m.name).c_str());
}

std::string microcode_offset_text(const MicrocodeEntry& e) {
    // The plus sign marks an offset counted within a member's data: 1A0h gives "+01A0h" there, but
    // "001A0h" in the boot block.
    return e.in_boot_block ? formatted("%05Xh", e.offset) : formatted("+%04Xh", e.offset);
}

std::string microcode_place(const MicrocodeEntry& e) {
    return (e.in_boot_block ? std::string("boot block ") : formatted("member %d ", e.member_index)) + microcode_offset_text(e);
}

std::vector<std::string> member_problems(const MemberView& m, const ImageView& image) {
    std::vector<std::string> found;
    if (!m.ends_in_file) found.push_back(formatted("runs past the end of the file at %05zXh", image.bytes().size()));
    // The end is exclusive: a member at 1000h with a footprint of 200h is reported as ending at
    // 01200h.
    if (m.ends_past_area)
        found.push_back(formatted("ends at %05Xh, past the end of the compressed area at %05Xh", m.offset + m.footprint,
                               image.area_end));
    // Without a member header there is no checksum, method or CRC to compare, so only the two
    // findings about its extent can be returned.
    if (!m.is_member()) return found;
    if (!m.header_checksum_ok) {
        const std::uint8_t* header = image.bytes().data() + m.offset;
        found.push_back(formatted("header checksum is %02Xh, the header sums to %02Xh", header[1],
                               member::header_checksum(header)));
    }
    // Stored data is its own original: the decoder takes original-size bytes of it, so a
    // difference either leaves bytes out of the CRC or reads past the member.
    if (m.method == "-lh0-" && m.data_size != m.original_size)
        found.push_back(formatted("stored (-lh0-) with %u data bytes but an original size of %u", m.data_size,
                               m.original_size));
    // Added after any header findings, not in place of them, so one member can give several lines.
    if (std::string data = data_problem(m); !data.empty()) found.push_back(std::move(data));
    return found;
}

std::vector<std::string> image_problems(const ImageView& image) {
    std::vector<std::string> found = boot_block_problems(image);
    for (const MemberView& m : image.members) {
        for (const std::string& p : member_problems(m, image)) found.push_back(member_label(m) + " at " + formatted("%05Xh", m.offset) + ": " + p);
    }
    switch (image.chain_end) {
        case WalkEnd::end_mark:
        case WalkEnd::area_end:  // a full area has no room for an end mark
        case WalkEnd::stopped:
            break;
        case WalkEnd::not_member:
            found.push_back(formatted("chain: no end mark: the bytes at %05Xh are neither a member nor erased flash",
                                   image.chain_end_offset));
            break;
        case WalkEnd::damaged:
            // The refused entry may be absent, so it is tested before it is dereferenced; without
            // it no line is added.
            if (image.refused) {
                const MemberView& m = *image.refused;
                // With a header, the claim is the header size plus 3 plus the data size, so 37 and
                // 1000 give 1040 bytes; without one, data_size alone is the claim.
                found.push_back(formatted("member %d at %05Xh: claims %u bytes, more than fit in the image there; the "
                                       "chain cannot be followed past it",
                                       m.index, m.offset, m.is_member() ? m.header_size + 3u + m.data_size : m.data_size));
            }
            break;
    }
    // An image without a checksum entry is passed over in silence; only a stored value that
    // differs from the computed one is reported.
    if (image.checksum && image.checksum->stored != image.checksum->computed)
        found.push_back(formatted("checksum: the byte at %05Xh is %02Xh, the image before it sums to %02Xh",
                               image.checksum->offset, image.checksum->stored, image.checksum->computed));
    for (const MicrocodeEntry& e : image.microcode) {
        if (e.update.sound) continue;
        const std::string where = e.in_boot_block ? formatted("in the boot block at %05Xh", e.offset)
                                                  : formatted("in member %d at data offset %04Xh", e.member_index, e.offset);
        const microcode::Header& h = e.update.header;
        found.push_back(formatted("microcode: the %s %s (revision %08Xh, cpuid %08Xh) is damaged: %s",
                               e.update.is_update ? "update" : "block", where.c_str(), h.revision, h.signature,
                               e.update.problem.c_str()));
    }
    return found;
}

}  // namespace pakex::reports
