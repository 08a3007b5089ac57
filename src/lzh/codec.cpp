#include "pakex/codec.h"

#include "lzh/decoder.h"
#include "lzh/encoder_state.h"
#include "pakex/fatal.h"

namespace pakex::lzh {

Codec::Codec(platform::Console& console_ref, platform::ExitHandlers& handlers)
    : console(console_ref), exit_handlers(handlers) {}

Codec::~Codec() = default;

void Codec::build_crc_table() {
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ 0xA001u : r >> 1;
        crc_table[i] = static_cast<std::uint16_t>(r);
    }
}

namespace {

// crc_table extended to eight bytes at a time ("slicing by 8"): entry [k][b] is the remainder of
// byte b followed by k zero bytes. The same CRC as the byte-wise rule, several times faster,
// which matters when every decoded chunk passes through it.
struct CrcSlices {
    std::uint16_t entry[8][256];
};

constexpr CrcSlices make_crc_slices() {
    CrcSlices t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ 0xA001u : r >> 1;
        t.entry[0][i] = static_cast<std::uint16_t>(r);
    }
    for (unsigned k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned prev = t.entry[k - 1][i];
            t.entry[k][i] = static_cast<std::uint16_t>(t.entry[0][prev & 0xFFu] ^ (prev >> 8));
        }
    return t;
}

constexpr CrcSlices kCrcSlices = make_crc_slices();

}  // namespace

void Codec::update_crc(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t crc = running_crc;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const unsigned lo = (crc ^ bytes[i]) & 0xFFu;
        const unsigned hi = ((crc >> 8) ^ bytes[i + 1]) & 0xFFu;
        const auto& e = kCrcSlices.entry;
        crc = static_cast<std::uint16_t>(e[7][lo] ^ e[6][hi] ^ e[5][bytes[i + 2]] ^ e[4][bytes[i + 3]] ^
                                         e[3][bytes[i + 4]] ^ e[2][bytes[i + 5]] ^ e[1][bytes[i + 6]] ^
                                         e[0][bytes[i + 7]]);
    }
    for (; i < count; ++i)
        crc = static_cast<std::uint16_t>(crc_table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8));
    running_crc = crc;
}

std::size_t Codec::read_block_crc(std::uint8_t* buffer, std::size_t count, platform::Stream& stream) {
    const std::size_t got = stream.read(buffer, count);
    original_size += static_cast<std::uint32_t>(got);
    update_crc(buffer, got);
    return got;
}

void Codec::write_block_crc(const std::uint8_t* buffer, std::size_t count, platform::Stream& stream) {
    if (count == 0) return;
    if (stream.write(buffer, count) < count) codec_fatal("Unable to write");
    update_crc(buffer, count);
}

void Codec::codec_fatal(const char* message) { throw FatalError(message, 1); }

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1);
    }
    return crc;
}

}  // namespace pakex::lzh
