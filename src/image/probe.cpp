#include "pakex/probe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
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
// Where the header stands in the top 64 KB of an image without a record.
constexpr std::uint32_t kHeaderWithoutRecord = 0xC000;
// The header's bytes the probe reads.
constexpr std::uint32_t kHeaderRead = 256;
// The byte of the top 48 KB whose low bit says the logo's palette presets.
constexpr std::size_t kLogoPaletteByte = 0xA05A;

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

namespace {

// The top 48 KB of the image, where the record is looked for, as the file's bytes lie in
// memory: a file that ends early has fewer.
struct TopOfImage {
    const std::uint8_t* bytes = nullptr;
    std::size_t count = 0;
};

TopOfImage top_of_image(const ImageState& image) {
    const std::uint32_t length = image.file.length();
    const std::uint32_t top_at = image.image_base + kTopOffset;
    const std::size_t count = top_at < length ? std::min<std::size_t>(kTopRead, length - top_at) : 0;
    return {image.file.data() + (count > 0 ? top_at : 0), count};
}

// The record in the top of the image, when there is one; its fields past the end of what the
// file has read as zeros.
std::optional<BootBlockRecord> find_record(const TopOfImage& top) {
    const long at = find_boot_block_record(top.bytes, top.count);
    if (at < 0) return std::nullopt;
    std::uint8_t fields[BootBlockRecord::kFieldsSize] = {};
    std::memcpy(fields, top.bytes + at, std::min<std::size_t>(sizeof fields, top.count - static_cast<std::size_t>(at)));
    return BootBlockRecord::read(fields);
}

// What the record tells of the layout, or the defaults of an image without one. Returns where
// the decompression header stands.
std::uint32_t take_record(ImageState& image, const std::optional<BootBlockRecord>& record) {
    image.area_limit = kDefaultAreaLimit;
    image.old_bios = false;
    image.checksum_page.reset();
    const std::uint32_t top = image.image_base + kTopOfImage;
    if (!record) return top + kHeaderWithoutRecord;
    image.area_limit = record->area_limit;
    image.old_bios = record->old_bios;
    image.checksum_page = (record->header_offset & 0xF000u) + top;
    return top + record->header_offset;
}

// A record that places the header or the checksum bytes past the end of the file.
std::optional<ProbeOutcome> record_places_outside(const ImageState& image, bool have_record,
                                                  std::uint32_t header_position) {
    const std::uint32_t length = image.file.length();
    if (have_record && header_position + kHeaderRead > length)
        return fail(ProbeResult::damaged, "its boot-block record places the decompression header at " +
                                              hex(header_position) + ", past the end of the file");
    if (image.checksum_page && *image.checksum_page + 0x1000 > length)
        return fail(ProbeResult::damaged, "its checksum bytes at " + hex(*image.checksum_page + 0xFFE) +
                                              " lie past the end of the file");
    return std::nullopt;
}

bool has_decompression_header(ImageState& image, std::uint32_t header_position) {
    std::uint8_t header[kHeaderRead] = {};
    image.file.seek(header_position);
    image.file.read(header, sizeof header);
    return is_decompression_header(header);
}

// The window and the area in it: both windows of a 2 Mbit image from offset 0; behind the
// system BIOS in the one window of any other image with a header; the first 32 KB of a file
// without one.
void place_area(ImageState& image, bool has_header) {
    if (!has_header) {
        image.area_limit = kNoHeaderAreaLimit;
        image.area_start = 0;
        image.first_window = {0, 0};
        return;
    }
    if (image.is_2mbit()) {
        image.area_start = 0;
        image.area_limit = 0x10000;
        image.first_window = {0, 1};
        return;
    }
    // The area starts where the system BIOS member, at the start of the file, runs on into the
    // window.
    std::uint8_t first[16] = {};
    image.file.seek(0);
    image.file.read(first, sizeof first);
    const std::uint64_t v = std::uint64_t{first[0]} + 3u + read_u32(first + member::kCompressedSize);
    image.area_start = v >= 0x10000 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(v - 0xFFFF, 0xFFFFFFFFu)) : 0;
    image.first_window = {0x10000, 1};
}

// An area that does not fit its window or its file.
std::optional<ProbeOutcome> area_outside(const ImageState& image, bool has_header) {
    const std::uint32_t length = image.file.length();
    const std::uint32_t needed = image.first_window.offset + (has_header ? kWindowSize : kNoHeaderAreaLimit);
    if (needed > length)
        return fail(ProbeResult::too_short, "it is " + hex(length) + " bytes long; its layout needs " + hex(needed));
    if (image.area_limit > 0x10000 || std::uint64_t{image.area_start} + 64 > image.area_limit)
        return fail(ProbeResult::damaged, "its compressed area runs from " + hex(image.area_start) + " to " +
                                              hex(image.area_limit));
    return std::nullopt;
}

// In the 1 Mbit layout the window also holds the decompression code: what lies in the
// compressed area is moved and overwritten by the flows, and the checksum written at the end
// would land inside a module.
std::optional<ProbeOutcome> boot_block_inside_area(const ImageState& image, std::uint32_t header_position) {
    const std::uint32_t window_offset = image.first_window.offset;
    const std::uint32_t header_at = header_position - window_offset;
    const std::uint32_t checksum_at = *image.checksum_page + 0xFFE - window_offset;
    if (std::min(header_at, checksum_at) >= image.area_limit) return std::nullopt;
    return fail(ProbeResult::damaged, "its decompression code at " + hex(header_position) + " and checksum bytes at " +
                                          hex(*image.checksum_page + 0xFFE) +
                                          " lie inside the compressed area, which ends at " +
                                          hex(window_offset + image.area_limit));
}

}  // namespace

BootBlockRecord BootBlockRecord::read(const std::uint8_t* bytes) {
    BootBlockRecord record;
    record.header_offset = read_u16(bytes + kHeaderOffsetField);
    record.area_limit = read_u16(bytes + kAreaLimitField);
    record.microcode_offset = read_u16(bytes + kMicrocodeField);
    record.old_bios = bytes[kOldBiosField] == 0xFF;
    return record;
}

ProbeOutcome probe_open_image(ImageState& image) {
    // The layout goes by the whole file's length; everything else by the start that was read.
    image.image_base = (image.file.file_length() == k2MbitLength) ? 0x20000 : 0;
    const TopOfImage top = top_of_image(image);
    image.logo_palette_flag = top.count > kLogoPaletteByte ? top.bytes[kLogoPaletteByte] & 1u : 0;

    const std::optional<BootBlockRecord> record = find_record(top);
    const std::uint32_t header_position = take_record(image, record);
    if (auto refused = record_places_outside(image, record.has_value(), header_position)) return *refused;
    const bool has_header = has_decompression_header(image, header_position);
    place_area(image, has_header);
    if (auto refused = area_outside(image, has_header)) return *refused;
    if (has_header && record && !image.is_2mbit()) {
        if (auto refused = boot_block_inside_area(image, header_position)) return *refused;
    }

    // A layout without a header may lie in a file shorter than its window.
    const std::uint32_t window_offset = image.first_window.offset;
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
