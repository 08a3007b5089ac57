#pragma once
// What the chain of an image holds, member by member, for the whole-run checks that compare an
// image before and after a run: each member's decoded data (its stored bytes where it does not
// decode), the keyboard-controller ROM's bytes, and the system BIOS member's bytes (the two
// checksum bytes, which every run may recompute, read as zeros). The chain is walked as the
// release and extract flow walks it, without the walk's guard, so that every member a flow can
// reach is here; it ends at the first member that runs past the compressed area, which no flow
// moves or takes whole, and what lies behind it is no chain.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pakex/chain_walk.h"
#include "pakex/codec.h"
#include "pakex/kbc_rom.h"
#include "pakex/member_header.h"
#include "pakex/probe.h"

namespace pakex::fuzz {

struct ChainEntry {
    enum class Role { system_bios, kbc_rom, member } role = Role::member;
    std::uint16_t type_word = 0;
    bool decoded = false;  // a member whose data decodes to the CRC its header carries
    std::vector<std::uint8_t> bytes;  // the decoded data, else the bytes the entry occupies
    // What a member decodes to when no CRC disproves it: its header may have no room for one.
    // What an extraction may write; it follows from `bytes`, and comparisons leave it out.
    std::optional<std::vector<std::uint8_t>> readable;

    // A member or ROM a run may have put there; what is neither (bytes that only look like a
    // member, such as a member cut off at the end of the area and moved up with it) may come
    // to light behind the chain when it shrinks.
    bool is_whole() const { return decoded || role == Role::kbc_rom; }

    bool operator==(const ChainEntry& other) const {
        return std::tie(role, type_word, decoded, bytes) == std::tie(other.role, other.type_word, other.decoded, other.bytes);
    }
    auto operator<=>(const ChainEntry& other) const {
        return std::tie(role, type_word, decoded, bytes) <=> std::tie(other.role, other.type_word, other.decoded, other.bytes);
    }
};

// The file offset of the first checksum byte, as the boot-block record of `image` places it:
// the first "*BBSS*" in the top 48 KB, the page of its decompression header's offset, the
// page's last two bytes. None without a record. Read from the bytes themselves, not through
// the image model the run uses.
inline std::optional<std::size_t> checksum_offset(const std::uint8_t* image, std::size_t size) {
    const std::size_t base = size == 0x40000 ? 0x20000 : 0;
    const std::size_t top = base + 0x14000;
    if (top + 0xC000 > size) return std::nullopt;
    // The record may start at any of the first 0xC000 - 6 positions.
    static constexpr char kRecordText[] = "*BBSS*";
    const std::uint8_t* const end = image + top + 0xC000 - 1;
    const std::uint8_t* hit = std::search(image + top, end, kRecordText, kRecordText + 6);
    if (hit == end) return std::nullopt;
    const std::size_t record = static_cast<std::size_t>(hit - image);
    const std::size_t word = image[record + 8] | (std::size_t{image[record + 9]} << 8);
    return (word & 0xF000u) + base + 0x10000 + 0xFFE;
}

// A member's data is known to be whole when it decodes to the CRC its header carries; a header
// with no room for one proves nothing, and such a member counts by its bytes.
inline bool whole(const lzh::MemberDecode& decode) { return decode.crc_ok() && decode.stored_crc.has_value(); }

// The entries of the image `image_bytes`, sorted (a multiset: the order of the chain is not
// compared); none when the image does not probe. `cut_off`, when given, tells whether the chain
// ended at a member cut off by the end of the area, which an edit that moves the chain up can
// bring into the area; `cut_member` then holds that member as its bytes decode where it stands,
// when they decode whole.
inline std::vector<ChainEntry> chain_contents(const std::vector<std::uint8_t>& image_bytes, bool* cut_off = nullptr,
                                              std::optional<ChainEntry>* cut_member = nullptr) {
    if (cut_off) *cut_off = false;
    if (cut_member) cut_member->reset();
    std::vector<ChainEntry> entries;
    std::vector<std::uint8_t> bytes = image_bytes;
    if (const auto at = checksum_offset(bytes.data(), bytes.size()); at && *at + 2 <= bytes.size())
        bytes[*at] = bytes[*at + 1] = 0;
    ImageState image;
    image.file.adopt("image", bytes);
    if (probe_open_image(image).result != ProbeResult::ok) return entries;
    const auto stretch = [&bytes](std::size_t from, std::size_t count) {
        const std::size_t end = std::min(bytes.size(), from + count);
        return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, end)),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(end));
    };
    if (image.first_window.index == 1) {
        const std::uint8_t* header = bytes.data() + image.image_base;
        entries.push_back({ChainEntry::Role::system_bios, 0, false,
                           stretch(image.image_base, static_cast<std::size_t>(member::footprint(header))), std::nullopt});
    }
    lzh::Decoder decoder;
    WalkHooks hooks;
    hooks.on_member = [&](const WalkMember& m) {
        const std::size_t at = m.file_offset();
        const std::size_t area_end = image.area_runs_on(m.window) ? 2 * kWindowSize : std::size_t{m.window.offset} + image.area_limit;
        if (at + m.footprint > area_end) {
            if (cut_off) *cut_off = true;
            // What it holds where it stands, in case the edit brings it into the area whole.
            if (cut_member && !m.is_kbc_rom) {
                lzh::MemberDecode decode = decoder.decode_member(stretch(at, m.footprint), member::kLargestModule);
                if (whole(decode)) *cut_member = ChainEntry{ChainEntry::Role::member, m.type_word, true, std::move(decode.data), std::nullopt};
            }
            return WalkStep::stop;
        }
        if (m.is_kbc_rom) {
            entries.push_back({ChainEntry::Role::kbc_rom, 0, false, stretch(at, m.footprint), std::nullopt});
            return WalkStep::next;
        }
        const std::vector<std::uint8_t> stored = stretch(at, m.footprint);
        lzh::MemberDecode decode = decoder.decode_member(stored, member::kLargestModule);
        if (whole(decode)) {
            entries.push_back({ChainEntry::Role::member, m.type_word, true, std::move(decode.data), std::nullopt});
        } else {
            entries.push_back({ChainEntry::Role::member, m.type_word, false, stored, std::nullopt});
            if (decode.crc_ok()) entries.back().readable = std::move(decode.data);
        }
        return WalkStep::next;
    };
    WalkRules rules;
    rules.guard = false;
    walk_chain(image, hooks, rules);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The entries of `a` that are not in `b`, each counted as often as `a` has it more than `b`.
// (Sorted input, as chain_contents gives it.)
inline std::vector<ChainEntry> entries_missing_from(const std::vector<ChainEntry>& a, const std::vector<ChainEntry>& b) {
    std::vector<ChainEntry> missing;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(missing));
    return missing;
}

// The whole entries (see ChainEntry::is_whole) among `entries`.
inline std::vector<ChainEntry> whole_entries(std::vector<ChainEntry> entries) {
    std::erase_if(entries, [](const ChainEntry& e) { return !e.is_whole(); });
    return entries;
}

}  // namespace pakex::fuzz
