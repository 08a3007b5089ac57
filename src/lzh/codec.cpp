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

void Codec::update_crc(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t crc = running_crc;
    for (std::size_t i = 0; i < count; ++i)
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
