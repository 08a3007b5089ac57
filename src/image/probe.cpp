#include "pakex/probe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pakex/bytes.h"
#include "pakex/files.h"
#include "pakex/image_facts.h"
#include "pakex/member_header.h"

namespace pakex {

namespace {

constexpr std::uint32_t kTopRead = kRecordSearchSize;     // the top 48 KB of the image
constexpr std::uint32_t kTopOffset = kRecordSearchOffset;  // where they start, from image_base
constexpr std::uint32_t kDefaultAreaLimit = 0xB000;
constexpr std::uint32_t kNoHeaderAreaLimit = 0x8000;
constexpr std::uint32_t kHeaderRead = 256;  // the decompression header's bytes that are read

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%Xh", value);
    return text;
}

ProbeOutcome fail(ProbeResult result, std::string detail) { return {result, std::move(detail)}; }

}  // namespace

bool is_decompression_header(const std::uint8_t* bytes) {
    return std::memcmp(bytes, kDecompressionHeaderText, kDecompressionHeaderMarkSize - 1) == 0 &&
           bytes[kDecompressionHeaderMarkSize - 1] == 0;
}

long find_boot_block_record(const std::uint8_t* bytes, std::size_t count) {
    // The record may start anywhere short of the last six bytes; memchr finds the places
    // where its first character stands far faster than a comparison at every byte.
    if (count < 7) return -1;
    const std::size_t last = count - 7;
    for (std::size_t r = 0; r <= last; ++r) {
        const void* star = std::memchr(bytes + r, kBootBlockRecordText[0], last - r + 1);
        if (!star) break;
        r = static_cast<std::size_t>(static_cast<const std::uint8_t*>(star) - bytes);
        if (std::memcmp(bytes + r, kBootBlockRecordText, kBootBlockRecordTextSize) == 0) return static_cast<long>(r);
    }
    return -1;
}

std::uint64_t image_extent(std::uint64_t file_length) {
    return file_length == k2MbitLength ? file_length : std::min<std::uint64_t>(file_length, k1MbitLength + kHeaderRead - 1);
}

ProbeOutcome probe_image(ImageState& image, const std::string& path, const std::function<void()>& on_wait) {
    std::string why;
    if (!image.file.open(path, &why, on_wait, image_extent)) {
        if (!platform::file_exists(path)) return fail(ProbeResult::not_found, why);
        return fail(ProbeResult::cannot_open, why);
    }
    return probe_open_image(image);
}

ProbeOutcome probe_open_image(ImageState& image) {
    // The layout goes by the whole file's length; everything else by the start that was read.
    const std::uint32_t length = image.file.length();
    image.image_base = (image.file.file_length() == k2MbitLength) ? 0x20000 : 0;
    // The top 48 KB are looked at where the file's bytes lie in memory; a file that ends
    // early has fewer, and what it lacks reads as zeros.
    const std::uint32_t top_at = image.image_base + kTopOffset;
    const std::size_t top_read = top_at < length ? std::min<std::size_t>(kTopRead, length - top_at) : 0;
    const std::uint8_t* top = image.file.data() + (top_read > 0 ? top_at : 0);
    image.logo_palette_flag = top_read > 0xA05A ? top[0xA05A] & 1u : 0;

    image.area_limit = kDefaultAreaLimit;
    image.old_bios = false;
    image.checksum_page.reset();
    std::uint32_t header_offset = 0x1C000 - 0x10000;  // where the header stands without a record
    bool have_record = false;
    const long r = find_boot_block_record(top, top_read);
    if (r >= 0) {
        // The fields read lie in the record's first 27 bytes; those past the top the file has
        // read as zeros.
        std::uint8_t record[27] = {};
        std::memcpy(record, top + r, std::min<std::size_t>(sizeof record, top_read - static_cast<std::size_t>(r)));
        have_record = true;
        header_offset = read_u16(record + 8);
        image.area_limit = read_u16(record + 12);
        image.old_bios = record[26] == 0xFF;
        image.checksum_page = (read_u16(record + 8) & 0xF000u) + image.image_base + 0x10000;
    }

    const std::uint32_t header_position = image.image_base + 0x10000 + header_offset;
    if (have_record && header_position + kHeaderRead > length)
        return fail(ProbeResult::damaged, "its boot-block record places the decompression header at " +
                                              hex(header_position) + ", past the end of the file");
    if (image.checksum_page && *image.checksum_page + 0x1000 > length)
        return fail(ProbeResult::damaged, "its checksum bytes at " + hex(*image.checksum_page + 0xFFE) +
                                              " lie past the end of the file");

    std::uint8_t header[kHeaderRead] = {};
    image.file.seek(header_position);
    image.file.read(header, sizeof header);
    const bool has_header = is_decompression_header(header);

    if (has_header) {
        if (image.is_2mbit()) {
            image.area_start = 0;
            image.area_limit = 0x10000;
            image.first_window = {0, 1};
        } else {
            std::uint8_t first[16] = {};
            image.file.seek(0);
            image.file.read(first, sizeof first);
            const std::uint64_t v = std::uint64_t{first[0]} + 3u + read_u32(first + member::kCompressedSize);
            image.area_start = v >= 0x10000 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(v - 0xFFFF, 0xFFFFFFFFu)) : 0;
            image.first_window = {0x10000, 1};
        }
    } else {
        image.area_limit = kNoHeaderAreaLimit;
        image.area_start = 0;
        image.first_window = {0, 0};
    }
    const std::uint32_t window_offset = image.first_window.offset;

    const std::uint32_t needed = window_offset + (has_header ? kWindowSize : kNoHeaderAreaLimit);
    if (needed > length)
        return fail(ProbeResult::too_short, "it is " + hex(length) + " bytes long; its layout needs " + hex(needed));
    if (image.area_limit > 0x10000 || std::uint64_t{image.area_start} + 64 > image.area_limit)
        return fail(ProbeResult::damaged, "its compressed area runs from " + hex(image.area_start) + " to " +
                                              hex(image.area_limit));

    // In the 1 Mbit layout the window also holds the decompression code: what lies in the
    // compressed area is moved and overwritten by the flows, and the checksum written at the
    // end would land inside a module.
    if (has_header && have_record && !image.is_2mbit()) {
        const std::uint32_t header_at = header_position - window_offset;
        const std::uint32_t checksum_at = *image.checksum_page + 0xFFE - window_offset;
        if (std::min(header_at, checksum_at) < image.area_limit)
            return fail(ProbeResult::damaged, "its decompression code at " + hex(header_position) +
                                                  " and checksum bytes at " + hex(*image.checksum_page + 0xFFE) +
                                                  " lie inside the compressed area, which ends at " +
                                                  hex(window_offset + image.area_limit));
    }

    // A layout without a header may lie in a file shorter than its window.
    image.file.reserve_tail(window_offset + kWindowSize);
    image.top_as_written.clear();
    if (window_offset == image.image_base + kTopOfImage) {
        const std::uint8_t* top_window = image.at(image.first_window);
        image.top_as_written.assign(top_window, top_window + kWindowSize);
    }
    return {};
}

std::uint8_t sum_of_bytes(const std::uint8_t* bytes, std::size_t count) {
    // Only the total modulo 256 counts, and bytes added in 8-bit lanes wrap modulo 256 as that
    // total does. Four sums of 16 lanes (one vector register on every processor the program is
    // built for) take 64 bytes a step without waiting on one another; their lanes are added up
    // at the end.
    using Lanes = std::uint8_t __attribute__((vector_size(16)));
    constexpr std::size_t kStep = 4 * sizeof(Lanes);
    Lanes a = {}, b = {}, c = {}, d = {};
    std::size_t i = 0;
    for (; count - i >= kStep; i += kStep) {
        Lanes w, x, y, z;
        std::memcpy(&w, bytes + i, sizeof w);
        std::memcpy(&x, bytes + i + sizeof w, sizeof x);
        std::memcpy(&y, bytes + i + 2 * sizeof w, sizeof y);
        std::memcpy(&z, bytes + i + 3 * sizeof w, sizeof z);
        a += w;
        b += x;
        c += y;
        d += z;
    }
    const Lanes lanes = (a + b) + (c + d);
    std::uint8_t total = 0;
    for (std::size_t lane = 0; lane < sizeof(Lanes); ++lane) total = static_cast<std::uint8_t>(total + lanes[lane]);
    for (; i < count; ++i) total = static_cast<std::uint8_t>(total + bytes[i]);
    return total;
}

std::optional<ChecksumBytes> checksum_bytes(const ImageState& image) {
    if (!image.checksum_page) return std::nullopt;  // nothing gives the checksum bytes' place
    const std::uint32_t first = *image.checksum_page + 0xFFE;
    const std::uint8_t* bytes = image.file.data();
    if (first + 2 > image.file.length()) return std::nullopt;
    ChecksumBytes place;
    place.offset = first;
    place.computed = sum_of_bytes(bytes, first);
    place.stored = bytes[first];
    place.second = bytes[first + 1];
    return place;
}

void update_checksum(ImageState& image) {
    const std::optional<ChecksumBytes> place = checksum_bytes(image);
    if (!place) return;
    const std::uint8_t sum = place->computed;
    image.file.seek(place->offset);
    image.file.write(&sum, 1);
    const std::uint8_t second = static_cast<std::uint8_t>(place->second + sum - place->stored);
    image.file.seek(place->offset + 1);
    image.file.write(&second, 1);
}

}  // namespace pakex
