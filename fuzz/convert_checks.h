#pragma once
// What the converter fuzz targets check of every input, shared with the CTest replay of their
// corpora: "" when the converter did what it promises, else what went wrong.
#include <cstdint>
#include <cstring>
#include <string>

#include "pakex/bytes.h"
#include "pakex/converters.h"
#include "pakex/member_header.h"

namespace pakex::fuzz {

// Any bytes either are refused, in words, with nothing made, or give exactly the head, the rows
// and the palette block that the picture's width and height call for, no larger than a module.
inline std::string check_bitmap(const std::uint8_t* data, std::size_t size) {
    const int first = size > 0 ? data[size - 1] & 1 : 0;
    const int second = size > 0 ? (data[size - 1] >> 1) & 1 : 0;
    const convert::PlanarBitmap planar = convert::logo_bitmap({data, size}, first, second, member::kLargestModule);
    if (!planar.ok()) {
        if (!planar.bytes.empty()) return "a refused picture came with bytes";
        if (convert::refusal_text(planar, "in.bmp").empty()) return "a refusal without words";
        return "";
    }
    if (size < 26) return "a file shorter than its header was taken";
    const unsigned width = read_u16(data + 18);
    const unsigned height = read_u16(data + 22);
    const std::size_t row_size = ((width + 7u) & ~7u) / 2u;
    if (planar.bytes.size() != 60 + row_size * height) return "the planar form has another length than its size says";
    if (planar.bytes.size() > member::kLargestModule) return "a planar form larger than a module";
    return "";
}

// Any text gives a well-formed document: the head, and text and index within the 17-bit
// offsets (the limit is tested before each input byte, so the last one may carry a few over).
inline std::string check_mib(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> document = convert::mib_document({data, size});
    if (document.size() < 22 || std::memcmp(document.data(), "-MIB-", 5) != 0) return "no document head";
    if (document.size() > 0x20000 + 16) return "a document past 128 KB";
    return "";
}

}  // namespace pakex::fuzz
