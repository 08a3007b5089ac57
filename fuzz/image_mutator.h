#pragma once
// The mutations of the image fuzz targets. An input keeps its length, so that the 1 Mbit and
// 2 Mbit seeds stay images of their layout, and the damage is aimed where the programs look:
// the fields of the member headers (sizes, method, type word, name length) and the first bytes
// of the data behind them, the fields of the boot-block record (the decompression header's and
// the microcode's offsets, the area limit), stretches of the chain moved so that members overlap
// or leave gaps, and only now and then a byte anywhere.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

// The harness's own loops over whole images are kept out of the coverage and comparison
// tracing: traced, they cost more than the run they check, and their comparisons mean nothing
// to the fuzzer.
#if defined(__clang__)
#define PAKEX_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define PAKEX_UNTRACED
#endif

namespace pakex::fuzz {

// Mutates `size` bytes in place and returns how many it produced (at most `size`): libFuzzer's
// own mutator, for a small region.
using RegionMutator = std::size_t (*)(std::uint8_t* data, std::size_t size, std::size_t max_size);

// Offsets of the member headers in the image: where "-lh?-" stands at offset 2.
PAKEX_UNTRACED inline std::vector<std::size_t> member_headers(const std::uint8_t* image, std::size_t size) {
    std::vector<std::size_t> found;
    for (std::size_t p = 2; p + 5 <= size && found.size() < 128; ++p) {
        const void* hit = std::memchr(image + p, '-', size - 5 - p + 1);
        if (!hit) break;
        p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - image);
        if (p + 5 <= size && image[p + 1] == 'l' && image[p + 2] == 'h' && image[p + 4] == '-') found.push_back(p - 2);
    }
    return found;
}

inline std::uint32_t interesting_value(std::minstd_rand& rng, std::uint32_t old, unsigned width) {
    static constexpr std::uint32_t kValues[] = {0,          1,          2,          0x7F,       0x80,       0xFF,
                                                0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,    0x10001,
                                                0x20000,    0x40000,    0x100000,   0x7FFFFFFF, 0x80000000, 0x8500FEDC,
                                                0xFFFFFFFE, 0xFFFFFFFF, 0x4000,     0x4001,     0x4080,     0x4086,
                                                0x40A0,     0x40A4,     0x7000,     0xB000,     0xE000,     0xF000};
    const std::uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    switch (rng() % 4) {
        case 0: return kValues[rng() % std::size(kValues)] & mask;
        case 1: return (old + 1 + rng() % 64) & mask;
        case 2: return (old - 1 - rng() % 64) & mask;
        default: return static_cast<std::uint32_t>(rng()) & mask;
    }
}

inline void put_value(std::uint8_t* image, std::size_t size, std::size_t at, std::uint32_t value, unsigned width) {
    for (unsigned k = 0; k < width && at + k < size; ++k) image[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

inline std::uint32_t get_value(const std::uint8_t* image, std::size_t size, std::size_t at, unsigned width) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < width && at + k < size; ++k) v |= std::uint32_t{image[at + k]} << (8 * k);
    return v;
}

// A byte, word or dword at `at` set to a value the chain cares about.
inline void mutate_value_at(std::minstd_rand& rng, std::uint8_t* image, std::size_t size, std::size_t at, unsigned width) {
    put_value(image, size, at, interesting_value(rng, get_value(image, size, at, width), width), width);
}

// One field of one member header (or the first bytes of its data) overwritten; the header sum
// is made right again half the time, so that damage behind it is reached too.
inline void mutate_member_field(std::minstd_rand& rng, std::uint8_t* image, std::size_t size,
                                const std::vector<std::size_t>& headers) {
    const std::size_t h = headers[rng() % headers.size()];
    struct Field {
        unsigned offset, width;
    };
    static constexpr Field kFields[] = {{0, 1},  {1, 1},  {2, 1},  {5, 1},  {6, 1},  {7, 4},  {7, 1},  {11, 4},
                                        {11, 2}, {13, 2}, {15, 2}, {17, 2}, {19, 1}, {20, 1}, {21, 1}, {9, 2}};
    if (rng() % 5 == 0) {
        // The stream: block size and code tables at the start of the data.
        const std::size_t data = h + 2 + image[h] + rng() % 16;
        mutate_value_at(rng, image, size, data, 1u << (rng() % 3));
    } else {
        const Field f = kFields[rng() % std::size(kFields)];
        mutate_value_at(rng, image, size, h + f.offset, f.width);
    }
    if (rng() % 2 == 0 && h + 2 + image[h] <= size) {
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < image[h]; ++i) sum = static_cast<std::uint8_t>(sum + image[h + 2 + i]);
        image[h + 1] = sum;
    }
}

// A word of the boot-block record behind its text (the decompression header's offset, the area
// limit, the microcode's offset, the old-BIOS byte); false when the top 64 KB hold no record.
inline bool mutate_boot_block_record(std::minstd_rand& rng, std::uint8_t* image, std::size_t size) {
    if (size < 0x10000) return false;
    static constexpr char kRecordText[] = "*BBSS*";
    const std::uint8_t* top = image + size - 0x10000;
    const std::uint8_t* const end = image + size;
    const std::uint8_t* hit = std::search(top, end, kRecordText, kRecordText + 6);
    if (hit == end) return false;
    const std::size_t at = static_cast<std::size_t>(hit - image) + 6 + rng() % 22;
    mutate_value_at(rng, image, size, at, 2);
    return true;
}

// A stretch from a member header on (or from anywhere) moved a little: a chain whose members
// overlap or leave gaps.
inline void move_stretch(std::minstd_rand& rng, std::uint8_t* image, std::size_t size, const std::vector<std::size_t>& headers) {
    const std::size_t length = std::min<std::size_t>(16 + rng() % 4096, size / 2);
    const std::size_t from = headers.empty() ? rng() % (size - length) : std::min(headers[rng() % headers.size()], size - length);
    const std::size_t shift = 1 + rng() % 64;
    const std::size_t to = rng() % 2 ? std::min(from + shift, size - length) : (from >= shift ? from - shift : 0);
    std::memmove(image + to, image + from, length);
}

// A small region through libFuzzer's own mutator, near a header two times in three.
inline void mutate_region(std::minstd_rand& rng, std::uint8_t* image, std::size_t size, const std::vector<std::size_t>& headers,
                          RegionMutator region_mutator) {
    const std::size_t length = 1 + rng() % 64;
    std::size_t at = rng() % (size - length);
    if (!headers.empty() && rng() % 3 != 0) at = std::min(headers[rng() % headers.size()] + rng() % 48, size - length);
    std::uint8_t region[64];
    std::memcpy(region, image + at, length);
    const std::size_t got = region_mutator(region, length, length);
    std::memcpy(image + at, region, std::min(got, length));
}

// One aimed change to an image of `size` bytes: a member field four times in ten (while the
// image has members), the boot-block record (while it has one), a small region, a value
// anywhere, or a stretch moved.
inline void mutate_image_once(std::minstd_rand& rng, std::uint8_t* image, std::size_t size,
                              const std::vector<std::size_t>& headers, RegionMutator region_mutator) {
    switch (rng() % 10) {
        case 0: case 1: case 2: case 3:
            if (!headers.empty()) {
                mutate_member_field(rng, image, size, headers);
                return;
            }
            [[fallthrough]];
        case 4:
            if (mutate_boot_block_record(rng, image, size)) return;
            [[fallthrough]];
        case 5: case 6:
            if (region_mutator) {
                mutate_region(rng, image, size, headers, region_mutator);
                return;
            }
            [[fallthrough]];
        case 7: case 8: {
            const unsigned width = 1u << (rng() % 3);
            mutate_value_at(rng, image, size, rng() % (size - width), width);
            return;
        }
        default: move_stretch(rng, image, size, headers); return;
    }
}

// The pakex-image targets' mutator: one to four aimed changes, the length kept.
inline std::size_t mutate_image_in_place(std::uint8_t* data, std::size_t size, unsigned seed,
                                         RegionMutator region_mutator = nullptr) {
    std::minstd_rand rng(seed);
    if (size < 0x10000) {
        // No image: a byte anywhere, so that even such an input changes.
        if (size > 0) data[rng() % size] = static_cast<std::uint8_t>(rng());
        return size;
    }
    const std::vector<std::size_t> headers = member_headers(data, size);
    const unsigned rounds = 1 + rng() % 4;
    for (unsigned round = 0; round < rounds; ++round) mutate_image_once(rng, data, size, headers, region_mutator);
    return size;
}

}  // namespace pakex::fuzz
