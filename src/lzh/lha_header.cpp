// Member headers of levels 0, 1 and 2. A level-1 compressed size counts the extended headers
// that follow the header; a level-2 header's total length may count padding behind them.
#include <cstdio>
#include <cstring>
#include <string>

#include "pakex/bytes.h"
#include "pakex/codec.h"
#include "pakex/member_header.h"

namespace pakex::lzh {

namespace {

struct HeaderFault {
    std::string message;
};

void read_exact(DataSource& in, std::uint8_t* buffer, std::size_t count) {
    if (in.read(buffer, count) != count) throw HeaderFault{"truncated header"};
}

// Walks a chain of extended headers that starts with `next_size`; each one holds its own
// size field in its last two bytes. Returns the bytes they take.
std::uint32_t skip_extended_headers(DataSource& in, std::uint16_t next_size, unsigned size_field) {
    std::uint32_t total = 0;
    std::uint8_t buffer[65536];
    while (next_size != 0) {
        if (next_size < size_field + 1) throw HeaderFault{"bad extended header"};
        read_exact(in, buffer, next_size);
        total += next_size;
        next_size = read_u16(buffer + next_size - size_field);
    }
    return total;
}

// Level 0 or 1: the fields up to the name are read; the rest of the header follows.
void read_level_0_or_1(DataSource& in, std::uint8_t* h, LhaHeader& header) {
    // The member's data (or level 1's extensions) start here.
    const unsigned header_end = member::kLeadBytes + member::header_size(h);
    if (header_end < member::kFixedFields) throw HeaderFault{"bad header"};
    read_exact(in, h + member::kNameLength, header_end - member::kNameLength);
    const unsigned name_length = member::name_length(h);
    if (member::data_crc_offset(name_length) + 2 > header_end) throw HeaderFault{"bad header"};
    header.crc = read_u16(h + member::data_crc_offset(name_length));
    if (h[member::kLevel] == 0) return;
    if (header_end < member::next_header_size_offset(name_length) + 2) throw HeaderFault{"bad header"};
    const std::uint32_t extensions = skip_extended_headers(in, read_u16(h + header_end - 2), 2);
    if (extensions > header.data_size) throw HeaderFault{"bad header"};
    header.data_size -= extensions;
}

void read_level_2(DataSource& in, std::uint8_t* h, LhaHeader& header) {
    read_exact(in, h + 21, 5);
    const unsigned total = read_u16(h);
    header.crc = read_u16(h + 21);
    const std::uint32_t extensions = skip_extended_headers(in, read_u16(h + 24), 2);
    // The data follows the extensions. A total length beyond them counts padding that some
    // programs leave; one short of them (OS-9 LHA counts too little) is not trusted.
    if (26u + extensions < total) {
        std::uint8_t pad[65536];
        read_exact(in, pad, total - 26u - extensions);
    }
}

LhaHeader read_header(DataSource& in) {
    std::uint8_t h[256] = {};
    if (in.read(h, 1) != 1 || h[0] == 0) throw HeaderFault{"no member"};
    read_exact(in, h + 1, member::kLevel);  // up to the level byte, the same place in every level
    LhaHeader header;
    header.method_byte = h[5];
    if (std::memcmp(h + 2, "-lh", 3) != 0 || h[6] != '-' || (h[5] != '0' && h[5] != '4' && h[5] != '5'))
        return header;
    header.method = static_cast<char>(h[5]);
    header.data_size = member::compressed_size(h);
    header.original_size = member::original_size(h);
    const unsigned level = h[member::kLevel];
    if (level == 0 || level == 1) {
        read_level_0_or_1(in, h, header);
        return header;
    }
    if (level == 2) {
        read_level_2(in, h, header);
        return header;
    }
    char text[64];
    std::snprintf(text, sizeof text, "unknown header level %u", level);
    throw HeaderFault{text};
}

}  // namespace

LhaHeaderRead read_lha_header(DataSource& in) {
    try {
        return {read_header(in), ""};
    } catch (const HeaderFault& fault) {
        return {std::nullopt, fault.message};
    }
}

}  // namespace pakex::lzh
