// The figures of the listing as plain values: a member's stored name, the system BIOS's
// footprint and the compressed code space.
#include <algorithm>
#include <string>

#include "pakex/image_facts.h"
#include "pakex/image_state.h"
#include "pakex/member_header.h"

namespace pakex {

namespace {

constexpr std::uint32_t kLowerHalf2Mbit = 0x20000;

}  // namespace

std::string stored_name(const std::uint8_t* header, std::size_t available, std::size_t cap) {
    if (available <= member::kName) return {};
    std::size_t n = member::name_length(header);
    const std::size_t header_end = std::size_t{member::header_size(header)} + 2;
    n = std::min({n, cap, available - member::kName,
                  header_end > member::kName ? header_end - member::kName : std::size_t{0}});
    const char* name = reinterpret_cast<const char*>(header + member::kName);
    return std::string(name, std::find(name, name + n, '\0'));
}

std::string printable_name(std::string_view stored) {
    std::string shown(stored);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return shown;
}

std::uint32_t system_bios_footprint(const std::uint8_t* header) {
    const std::uint32_t footprint = member::header_size(header) + member::compressed_size(header) + 4u;
    return std::max(footprint, kSystemSegment);
}

CodeSpace code_space(const ImageState& image, std::uint32_t system_bios_footprint, std::uint32_t used_total) {
    CodeSpace space;
    space.used = used_total;
    if (image.is_2mbit()) {
        // The lower 128 KB of the file hold the modules; the system BIOS comes on top of them.
        space.total = system_bios_footprint + kLowerHalf2Mbit;
        space.remaining = static_cast<std::int32_t>(kLowerHalf2Mbit - (used_total - system_bios_footprint));
    } else {
        space.total = kSystemSegment + image.area_limit;
        space.remaining = static_cast<std::int32_t>(kSystemSegment + image.area_limit - used_total);
    }
    return space;
}

}  // namespace pakex
