#include "codec_core.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "decoder.h"
#include "encoder_state.h"

namespace pakex::lzh {

Codec::Codec(Diagnostics* diagnostics_sink) : diagnostics(diagnostics_sink) {}

Codec::~Codec() = default;

namespace {

// The CRC-16 table extended to eight bytes at a time ("slicing by 8"): entry [k][b] is the remainder of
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

// The table method for what the folding below leaves over (and for every length on machines
// without carry-less multiplication).
std::uint16_t crc_by_table(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
    const auto& e = kCrcSlices.entry;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const unsigned lo = (crc ^ bytes[i]) & 0xFFu;
        const unsigned hi = ((crc >> 8) ^ bytes[i + 1]) & 0xFFu;
        crc = static_cast<std::uint16_t>(e[7][lo] ^ e[6][hi] ^ e[5][bytes[i + 2]] ^ e[4][bytes[i + 3]] ^
                                         e[3][bytes[i + 4]] ^ e[2][bytes[i + 5]] ^ e[1][bytes[i + 6]] ^
                                         e[0][bytes[i + 7]]);
    }
    for (; i < count; ++i) crc = static_cast<std::uint16_t>(e[0][(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8));
    return crc;
}

#if defined(__x86_64__)

// Folding with carry-less multiplication. A 16-byte block is read as one 128-bit number, byte 0
// bit 0 being the highest power of x (the CRC is bit-reflected). Moving a block D bits further on
// multiplies it by x^D; instead each 64-bit half is multiplied by x^D (or x^(D+64)) reduced
// modulo the polynomial, which keeps the product within 128 bits and the CRC unchanged. The
// reflected product of two 64-bit halves comes out one power of x short, hence the "- 1".
constexpr std::uint32_t kCrcPoly = 0x18005;  // x^16 + x^15 + x^2 + 1

constexpr std::uint64_t fold_constant(unsigned power) {
    std::uint32_t r = 1;
    for (unsigned k = 0; k < power; ++k) {
        r <<= 1;
        if (r & 0x10000u) r ^= kCrcPoly;
    }
    // Coefficient of x^d goes to bit 63 - d, as in a reflected 64-bit half.
    std::uint64_t c = 0;
    for (unsigned d = 0; d < 16; ++d)
        if (r & (1u << d)) c |= std::uint64_t{1} << (63 - d);
    return c;
}

// Constants for folding a block D bits on: the low half (the higher powers) by x^(D+63), the
// high half by x^(D-1).
struct FoldConstants {
    std::uint64_t low, high;
};
constexpr FoldConstants fold_by(unsigned bits) { return {fold_constant(bits + 63), fold_constant(bits - 1)}; }
constexpr FoldConstants kFold128 = fold_by(128);
constexpr FoldConstants kFold512 = fold_by(512);
constexpr FoldConstants kFold1024 = fold_by(1024);

// Below this the table method is as quick and the folding set-up is not paid back.
constexpr std::size_t kFoldMin = 128;

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i block, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(block, k, 0x00), _mm_clmulepi64_si128(block, k, 0x11));
}

inline __m128i load_block(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i fold_constants(FoldConstants c) {
    return _mm_set_epi64x(static_cast<long long>(c.high), static_cast<long long>(c.low));
}

// Folds the rest of `bytes` from `i` on into a0..a3, the blocks at i - 64 to i - 16, and gives
// the CRC of all of them.
__attribute__((target("pclmul,sse4.1"))) inline std::uint16_t finish_folding(__m128i a0, __m128i a1, __m128i a2,
                                                                            __m128i a3, const std::uint8_t* bytes,
                                                                            std::size_t i, std::size_t count) {
    const __m128i k512 = fold_constants(kFold512);
    const __m128i k128 = fold_constants(kFold128);
    // Four blocks in flight hide the multiplier's latency.
    for (; i + 64 <= count; i += 64) {
        a0 = _mm_xor_si128(fold(a0, k512), load_block(bytes + i));
        a1 = _mm_xor_si128(fold(a1, k512), load_block(bytes + i + 16));
        a2 = _mm_xor_si128(fold(a2, k512), load_block(bytes + i + 32));
        a3 = _mm_xor_si128(fold(a3, k512), load_block(bytes + i + 48));
    }
    __m128i a = _mm_xor_si128(fold(a0, k128), a1);
    a = _mm_xor_si128(fold(a, k128), a2);
    a = _mm_xor_si128(fold(a, k128), a3);
    for (; i + 16 <= count; i += 16) a = _mm_xor_si128(fold(a, k128), load_block(bytes + i));

    // What is left has the CRC of the bytes it stands for; the table finishes it and the tail.
    alignas(16) std::uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), a);
    const std::uint16_t crc = crc_by_table(0, rest, sizeof rest);
    return crc_by_table(crc, bytes + i, count - i);
}

// A running CRC is the same as zero start with the CRC XOR-ed into the first two bytes.
__attribute__((target("pclmul,sse4.1"))) std::uint16_t crc_by_folding(std::uint16_t crc, const std::uint8_t* bytes,
                                                                     std::size_t count) {
    return finish_folding(_mm_xor_si128(load_block(bytes), _mm_cvtsi32_si128(crc)), load_block(bytes + 16),
                          load_block(bytes + 32), load_block(bytes + 48), bytes, 64, count);
}

// From this on, where the CPU multiplies both halves of a 256-bit register at once, eight blocks
// are folded at a time in four such registers: the multiplier takes two blocks for the price of
// one.
constexpr std::size_t kWideFoldMin = 256;

#define PAKEX_WIDE_FOLDING __attribute__((target("pclmul,sse4.1,avx2,vpclmulqdq")))

PAKEX_WIDE_FOLDING inline __m256i fold_wide(__m256i blocks, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(blocks, k, 0x00), _mm256_clmulepi64_epi128(blocks, k, 0x11));
}

PAKEX_WIDE_FOLDING inline __m256i load_wide(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The first and the second of the two blocks in a 256-bit register.
PAKEX_WIDE_FOLDING inline __m128i first_block(__m256i a) { return _mm256_castsi256_si128(a); }
PAKEX_WIDE_FOLDING inline __m128i second_block(__m256i a) { return _mm256_extracti128_si256(a, 1); }

PAKEX_WIDE_FOLDING std::uint16_t crc_by_wide_folding(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
    const __m256i k1024 = _mm256_broadcastsi128_si256(fold_constants(kFold1024));
    __m256i a0 = _mm256_xor_si256(load_wide(bytes), _mm256_zextsi128_si256(_mm_cvtsi32_si128(crc)));
    __m256i a1 = load_wide(bytes + 32);
    __m256i a2 = load_wide(bytes + 64);
    __m256i a3 = load_wide(bytes + 96);
    std::size_t i = 128;
    for (; i + 128 <= count; i += 128) {
        a0 = _mm256_xor_si256(fold_wide(a0, k1024), load_wide(bytes + i));
        a1 = _mm256_xor_si256(fold_wide(a1, k1024), load_wide(bytes + i + 32));
        a2 = _mm256_xor_si256(fold_wide(a2, k1024), load_wide(bytes + i + 64));
        a3 = _mm256_xor_si256(fold_wide(a3, k1024), load_wide(bytes + i + 96));
    }
    // The first four of the eight blocks folded onto the last four.
    const __m128i k512 = fold_constants(kFold512);
    const __m128i b0 = _mm_xor_si128(fold(first_block(a0), k512), first_block(a2));
    const __m128i b1 = _mm_xor_si128(fold(second_block(a0), k512), second_block(a2));
    const __m128i b2 = _mm_xor_si128(fold(first_block(a1), k512), first_block(a3));
    const __m128i b3 = _mm_xor_si128(fold(second_block(a1), k512), second_block(a3));
    return finish_folding(b0, b1, b2, b3, bytes, i, count);
}

#undef PAKEX_WIDE_FOLDING

bool cpu_folds() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return supported;
}

bool cpu_folds_wide() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return cpu_folds() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
    }();
    return supported;
}

#endif

}  // namespace

void Codec::update_crc(const std::uint8_t* bytes, std::size_t count) {
#if defined(__x86_64__)
    if (count >= kWideFoldMin && cpu_folds_wide()) {
        running_crc = crc_by_wide_folding(running_crc, bytes, count);
        return;
    }
    if (count >= kFoldMin && cpu_folds()) {
        running_crc = crc_by_folding(running_crc, bytes, count);
        return;
    }
#endif
    running_crc = crc_by_table(running_crc, bytes, count);
}

std::size_t Codec::read_block_crc(std::uint8_t* buffer, std::size_t count, ByteSource& stream) {
    const std::size_t got = stream.read(buffer, count);
    count_block_crc(buffer, got);
    return got;
}

void Codec::count_block_crc(const std::uint8_t* buffer, std::size_t got) {
    original_size += static_cast<std::uint32_t>(got);
    update_crc(buffer, got);
}

void Codec::write_block_crc(const std::uint8_t* buffer, std::size_t count, ByteSink& stream) {
    if (count == 0) return;
    stream.write(buffer, count);
    update_crc(buffer, count);
}

void Codec::fail(DecodeStatus status) { throw DecodeFailure{status}; }

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1);
    }
    return crc;
}

}  // namespace pakex::lzh
