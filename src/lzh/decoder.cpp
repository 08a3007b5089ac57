// The -lh5- (and -lh4-) decoder: block headers, canonical decode tables with overflow subtrees,
// and the symbol loop, which decodes into a buffer of OUTPUT_BLOCK bytes behind the last
// DICT_SIZE bytes of output, so that matches never wrap and the output is written in large
// blocks.
//
// The data comes from anywhere, so every field that could make the decoder index outside its
// tables is checked where it is read: anything that does not describe a complete prefix code
// over its own alphabet, and any match that reaches behind the member's first byte, ends the run
// with "Bad table". The tables themselves are then valid by construction, which is what keeps
// the hot loop free of checks.
#include <algorithm>
#include <cstring>

#include "lzh/decoder.h"

namespace pakex::lzh {

namespace {

[[noreturn]] void bad_table(Codec& codec) { codec.codec_fatal("Bad table"); }

inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// Keeps the unread tail of the block and appends the member's next bytes: archive bytes while
// compressed_size lasts (0xFF for each one the file no longer has), zeros after it.
void refill_input(Codec& codec, DecoderState& d) {
    const std::size_t tail = d.input_end - d.input_pos;
    std::memmove(d.input.data(), d.input.data() + d.input_pos, tail);
    d.input_pos = 0;
    const std::size_t room = INPUT_BLOCK - tail;
    const std::size_t want = std::min<std::size_t>(room, codec.compressed_size);
    std::size_t got = 0;
    if (want != 0 && !d.archive_ended) {
        got = d.source->read(d.input.data() + tail, want);
        if (got < want) d.archive_ended = true;
    }
    std::memset(d.input.data() + tail + got, 0xFF, want - got);
    std::memset(d.input.data() + tail + want, 0, room - want);
    codec.compressed_size -= static_cast<std::uint32_t>(want);
    d.input_end = INPUT_BLOCK;
}

// Tops the bit word up to at least 56 valid bits.
inline void refill_bits(Codec& codec, DecoderState& d) {
    if (d.input_end - d.input_pos < 8) refill_input(codec, d);
    d.bit_word |= load_be64(d.input.data() + d.input_pos) >> d.bit_count;
    const unsigned bytes = (63 - d.bit_count) >> 3;
    d.input_pos += bytes;
    d.bit_count += bytes * 8;
}

// The next 16 bits of the stream (the classic bit buffer).
inline unsigned bit_buffer(const DecoderState& d) { return static_cast<unsigned>(d.bit_word >> 48); }

void init_bit_input(Codec& codec, DecoderState& d) {
    d.bit_word = 0;
    d.bit_count = 0;
    d.input_pos = 0;
    d.input_end = 0;
    d.archive_ended = false;
    refill_bits(codec, d);
}

// Drops n (0 to 16) bits; at least 16 stay visible afterwards.
inline void fill_bits(Codec& codec, DecoderState& d, unsigned n) {
    d.bit_word <<= n;
    d.bit_count -= n;
    if (d.bit_count < 16) refill_bits(codec, d);
}

inline unsigned get_bits(Codec& codec, DecoderState& d, unsigned n) {
    const unsigned x = n == 0 ? 0u : static_cast<unsigned>(d.bit_word >> (64 - n));
    fill_bits(codec, d, n);
    return x;
}

// aux_table: the symbol in the low byte, the code length above it; a root is its node number.
struct AuxLayout {
    using Entry = std::uint16_t;
    static Entry symbol(unsigned ch, unsigned len) { return static_cast<Entry>(ch | len << 8); }
    static Entry root(unsigned node) { return static_cast<Entry>(node); }
    static unsigned node(Entry e) { return e; }
};

// code_table, laid out for the symbol loop: the code length in the low byte (a shift count as
// it stands), bit 8 set for a literal, the symbol or root node from bit 16.
constexpr std::uint32_t LITERAL_ENTRY = 1u << 8;
struct CodeLayout {
    using Entry = std::uint32_t;
    static Entry symbol(unsigned ch, unsigned len) { return len | (ch < 256 ? LITERAL_ENTRY : 0) | ch << 16; }
    static Entry root(unsigned node) { return node << 16; }
    static unsigned node(Entry e) { return e >> 16; }
};

// Canonical decode table over `nchar` symbols: codes of up to `tbits` bits fill their table
// entries directly, longer ones hang below their entry as subtrees in tree_left/tree_right,
// with node numbers from nchar on. The Kraft sum is checked exactly, not modulo 2^16: a set
// that only passes by wrapping (all lengths 0, or an overfull code) would leave stale entries
// behind or build more nodes than the tree arrays hold.
// Table entries carry the code length too (0 in subtree roots and in the entries of a
// one-symbol code), so that the symbol loop needs one lookup per code; `Layout` packs them.
// An entry of 0 is a free subtree root: no root is node 0.
template <typename Layout>
void build_decode_table(Codec& codec, unsigned nchar, const std::uint8_t* lengths, unsigned tbits,
                        typename Layout::Entry* table) {
    using Entry = typename Layout::Entry;
    std::uint32_t count[17] = {};
    for (unsigned ch = 0; ch < nchar; ++ch) {
        if (lengths[ch] > 16) bad_table(codec);
        ++count[lengths[ch]];
    }
    std::uint32_t kraft = 0;
    for (unsigned len = 1; len <= 16; ++len) kraft += count[len] << (16 - len);
    if (kraft != 1u << 16) bad_table(codec);

    std::uint16_t start[18];
    std::uint16_t weight[17];
    start[1] = 0;
    for (unsigned len = 1; len <= 16; ++len)
        start[len + 1] = static_cast<std::uint16_t>(start[len] + (count[len] << (16 - len)));
    const unsigned shift = 16 - tbits;
    for (unsigned len = 1; len <= tbits; ++len) {
        start[len] = static_cast<std::uint16_t>(start[len] >> shift);
        weight[len] = static_cast<std::uint16_t>(1u << (tbits - len));
    }
    for (unsigned len = tbits + 1; len <= 16; ++len) weight[len] = static_cast<std::uint16_t>(1u << (16 - len));

    const unsigned table_size = 1u << tbits;
    const unsigned first_root = static_cast<unsigned>(start[tbits + 1] >> shift);
    if (first_root != 0) std::fill(table + first_root, table + table_size, Entry{0});

    unsigned avail = nchar;
    const unsigned mask = 1u << (15 - tbits);
    for (unsigned ch = 0; ch < nchar; ++ch) {
        const unsigned len = lengths[ch];
        if (len == 0) continue;
        const auto next = static_cast<std::uint16_t>(start[len] + weight[len]);
        if (len <= tbits) {
            std::fill(table + start[len], table + next, Layout::symbol(ch, len));
        } else {
            unsigned k = start[len];
            Entry& root = table[k >> shift];
            if (root == 0) {
                if (avail >= TREE_NODES) bad_table(codec);
                codec.tree_left[avail] = 0;
                codec.tree_right[avail] = 0;
                root = Layout::root(avail++);
            }
            const unsigned node = Layout::node(root);
            std::uint16_t* p = (k & mask) ? &codec.tree_right[node] : &codec.tree_left[node];
            k = (k << 1) & 0xFFFFu;
            for (unsigned step = len - tbits - 1; step != 0; --step) {
                if (*p == 0) {
                    if (avail >= TREE_NODES) bad_table(codec);
                    codec.tree_left[avail] = 0;
                    codec.tree_right[avail] = 0;
                    *p = static_cast<std::uint16_t>(avail++);
                }
                p = (k & mask) ? &codec.tree_right[*p] : &codec.tree_left[*p];
                k = (k << 1) & 0xFFFFu;
            }
            *p = static_cast<std::uint16_t>(ch);
        }
        start[len] = next;
    }
}

// The code-length code (nn 19, 5-bit fields, a zero-run field after the third length) or the
// distance-slot code (nn 14, 4-bit fields, no zero-run field: special -1).
void read_aux_lengths(Codec& codec, DecoderState& d, unsigned nn, unsigned nbit, int special) {
    const unsigned n = get_bits(codec, d, nbit);
    if (n == 0) {
        const unsigned s = get_bits(codec, d, nbit);
        if (s >= nn) bad_table(codec);
        std::fill(d.aux_lengths.begin(), d.aux_lengths.begin() + nn, std::uint8_t{0});
        d.aux_table.fill(static_cast<std::uint16_t>(s));
        return;
    }
    if (n > nn) bad_table(codec);
    unsigned i = 0;
    while (i < n) {
        const unsigned look = bit_buffer(d);
        unsigned v = look >> 13;
        if (v == 7) {
            for (unsigned m = 1u << 12; (look & m) != 0; m >>= 1) ++v;
            if (v > 16) bad_table(codec);
        }
        fill_bits(codec, d, v < 7 ? 3 : v - 3);
        d.aux_lengths[i++] = static_cast<std::uint8_t>(v);
        if (static_cast<int>(i) == special) {
            const unsigned zeros = get_bits(codec, d, 2);
            if (i + zeros > nn) bad_table(codec);
            for (unsigned z = 0; z < zeros; ++z) d.aux_lengths[i++] = 0;
        }
    }
    std::fill(d.aux_lengths.begin() + i, d.aux_lengths.begin() + nn, std::uint8_t{0});
    build_decode_table<AuxLayout>(codec, nn, d.aux_lengths.data(), AUX_TABLE_BITS, d.aux_table.data());
}

void read_code_lengths(Codec& codec, DecoderState& d) {
    const unsigned n = get_bits(codec, d, CODE_COUNT_BITS);
    if (n == 0) {
        const unsigned s = get_bits(codec, d, CODE_COUNT_BITS);
        if (s >= CODE_SYMBOLS) bad_table(codec);
        d.code_lengths.fill(0);
        d.code_table.fill(CodeLayout::symbol(s, 0));
        return;
    }
    if (n > CODE_SYMBOLS) bad_table(codec);
    unsigned i = 0;
    while (i < n) {
        const unsigned look = bit_buffer(d);
        unsigned v = d.aux_table[look >> 8] & 0xFFu;
        for (unsigned m = 0x80; v >= LEN_SYMBOLS; m >>= 1) v = (look & m) ? codec.tree_right[v] : codec.tree_left[v];
        fill_bits(codec, d, d.aux_lengths[v]);
        if (v > 2) {
            d.code_lengths[i++] = static_cast<std::uint8_t>(v - 2);
            continue;
        }
        unsigned zeros = 1;
        if (v == 1) zeros = 3 + get_bits(codec, d, 4);
        if (v == 2) zeros = 20 + get_bits(codec, d, CODE_COUNT_BITS);
        if (i + zeros > CODE_SYMBOLS) bad_table(codec);
        std::fill(d.code_lengths.begin() + i, d.code_lengths.begin() + i + zeros, std::uint8_t{0});
        i += zeros;
    }
    std::fill(d.code_lengths.begin() + i, d.code_lengths.end(), std::uint8_t{0});
    build_decode_table<CodeLayout>(codec, CODE_SYMBOLS, d.code_lengths.data(), CODE_TABLE_BITS,
                                   d.code_table.data());
}

// The bits-taken byte of a dist_table entry that holds a subtree root (node number from bit 8).
constexpr unsigned DIST_ROOT = 0xFF;

inline unsigned extra_bits(unsigned slot) { return slot > 1 ? slot - 1 : 0; }
inline unsigned smallest_offset(unsigned slot) { return slot == 0 ? 1u : (1u << extra_bits(slot)) + 1u; }

// Derives dist_table from the distance-slot code just built. An entry holds the bits a distance
// takes (slot code and extra bits) and, from bit 8 as a signed number, what to subtract from
// those bits read as one number to get the offset (distance + 1): the slot code shifted past
// the extra bits, less the slot's smallest offset.
void build_dist_table(DecoderState& d) {
    for (unsigned i = 0; i < d.dist_table.size(); ++i) {
        const unsigned j = d.aux_table[i] & 0xFFu;
        if (j >= POS_SYMBOLS) {
            d.dist_table[i] = DIST_ROOT | j << 8;
            continue;
        }
        const unsigned slot_length = d.aux_table[i] >> 8;
        const unsigned code = i >> (AUX_TABLE_BITS - slot_length);
        const auto bias = static_cast<std::int32_t>(code << extra_bits(j)) - static_cast<std::int32_t>(smallest_offset(j));
        d.dist_table[i] = (slot_length + extra_bits(j)) | static_cast<std::uint32_t>(bias) << 8;
    }
}

// Copies a match of `length` bytes from `offset` bytes back, in 16- or 8-byte words where no
// word reads a byte it is yet to write. The words may write up to 31 bytes past the match.
inline void copy_match(std::uint8_t* dst, unsigned offset, unsigned length) {
    const std::uint8_t* src = dst - offset;
    if (offset >= 16) {
        // Most matches are short: two words without a loop test between them.
        std::memcpy(dst, src, 16);
        std::memcpy(dst + 16, src + 16, 16);
        for (unsigned k = 32; k < length; k += 16) std::memcpy(dst + k, src + k, 16);
    } else if (offset >= 8) {
        for (unsigned k = 0; k < length; k += 8) std::memcpy(dst + k, src + k, 8);
    } else if (offset == 1) {
        std::memset(dst, *src, length);
    } else {
        for (unsigned k = 0; k < length; ++k) dst[k] = src[k];
    }
}

void read_block_header(Codec& codec, DecoderState& d) {
    if (d.bit_count < 16) refill_bits(codec, d);
    const unsigned size_field = get_bits(codec, d, 16);
    d.block_codes_left = size_field == 0 ? 1u << 16 : size_field;
    read_aux_lengths(codec, d, LEN_SYMBOLS, LEN_COUNT_BITS, 3);
    read_code_lengths(codec, d);
    read_aux_lengths(codec, d, POS_SYMBOLS, POS_COUNT_BITS, -1);
    build_dist_table(d);
}

}  // namespace

DecoderState& decoder_state(Codec& codec) {
    if (!codec.decoder) {
        codec.decoder.reset(new DecoderState);
        std::memset(static_cast<void*>(codec.decoder.get()), 0, sizeof(DecoderState));
    }
    return *codec.decoder;
}

void start_decoding(Codec& codec, platform::Stream& in) {
    DecoderState& d = decoder_state(codec);
    d.source = &in;
    init_bit_input(codec, d);
    d.block_codes_left = 0;
}

namespace {

// Decodes the rest of the member from the bit input and writes it through write_block_crc,
// OUTPUT_BLOCK bytes at a time (fewer at the end). The loop checks the output room, the input
// room and the symbols left in the block with one test per symbol; only when one of them runs
// low does it take the careful path, which writes, refills or reads a block header.
void decode_compressed(Codec& codec, DecoderState& d, platform::Stream& out_stream) {
    std::uint8_t* const buffer = d.window_buffer.data();
    std::uint8_t* const base = buffer + DICT_SIZE;
    std::uint8_t* out = base;
    // The member's bytes still in the window: a match may not reach behind them.
    std::size_t history = 0;
    std::uint32_t remaining = codec.original_size;
    std::uint8_t* stop = base + std::min<std::size_t>(remaining, OUTPUT_BLOCK);

    // Local copies: the compiler cannot keep state in registers across stores through `out`.
    std::uint64_t bits = d.bit_word;
    unsigned bit_count = d.bit_count;
    unsigned codes_left = d.block_codes_left;
    const std::uint8_t* in = d.input.data() + d.input_pos;
    const std::uint8_t* in_limit = d.input.data() + d.input_end - 8;
    const std::uint32_t* const code_table = d.code_table.data();
    const std::uint32_t* const dist_table = d.dist_table.data();
    const std::uint8_t* const code_lengths = d.code_lengths.data();
    const std::uint8_t* const aux_lengths = d.aux_lengths.data();
    const std::uint16_t* const left = codec.tree_left.data();
    const std::uint16_t* const right = codec.tree_right.data();

    const auto save = [&] {
        d.bit_word = bits;
        d.bit_count = bit_count;
        d.block_codes_left = codes_left;
        d.input_pos = static_cast<std::size_t>(in - d.input.data());
    };
    const auto load = [&] {
        bits = d.bit_word;
        bit_count = d.bit_count;
        codes_left = d.block_codes_left;
        in = d.input.data() + d.input_pos;
        in_limit = d.input.data() + d.input_end - 8;
    };
    // At least 56 valid bits afterwards: enough for a match (16-bit code, 16-bit slot code,
    // 12 extra bits). Needs eight readable bytes at `in`. No symbol takes more than 44 bits, so
    // at least 12 stay between symbols: enough for the next lookup.
    const auto refill = [&] {
        bits |= load_be64(in) >> bit_count;
        in += (63 - bit_count) >> 3;
        bit_count |= 56;
    };
    const auto consume = [&](unsigned n) {
        bits <<= n;
        bit_count -= n;
    };

    for (;;) {
        while (out >= stop || in > in_limit || codes_left == 0) [[unlikely]] {
            const auto produced = static_cast<std::size_t>(out - base);
            if (produced >= remaining) {
                // The last match may run past the member's end; its surplus is dropped.
                codec.write_block_crc(base, remaining, out_stream);
                codec.original_size = 0;
                save();
                return;
            }
            if (out >= stop) {
                codec.write_block_crc(base, produced, out_stream);
                remaining -= static_cast<std::uint32_t>(produced);
                std::memmove(buffer, out - DICT_SIZE, DICT_SIZE);
                history = std::min<std::size_t>(history + produced, DICT_SIZE);
                out = base;
                stop = base + std::min<std::size_t>(remaining, OUTPUT_BLOCK);
                continue;
            }
            if (in > in_limit) {
                save();
                refill_input(codec, d);
                load();
                continue;
            }
            save();
            read_block_header(codec, d);
            load();
        }

        // As many symbols as cannot reach any of the three limits: a symbol writes at most
        // MAX_MATCH bytes before `stop` is tested, and a refill moves `in` by at most 7 bytes.
        const auto out_room = static_cast<unsigned>(stop - out);
        const auto in_room = static_cast<unsigned>(in_limit - in);
        unsigned batch = std::min({codes_left, (out_room + MAX_MATCH - 1) / MAX_MATCH, in_room / 8 + 1});
        codes_left -= batch;
        do {
            // The lookup needs only the 12 bits already there; refilling after it keeps the load of
            // the next input word off the chain from one symbol to the next.
            const std::uint32_t entry = code_table[bits >> 52];
            refill();
            if (entry & LITERAL_ENTRY) {
                *out++ = static_cast<std::uint8_t>(entry >> 16);
                consume(entry & 63u);
                continue;
            }

            unsigned s = entry >> 16;
            unsigned length = entry & 63u;
            if (s >= CODE_SYMBOLS) [[unlikely]] {
                std::uint64_t m = std::uint64_t{1} << 51;
                do {
                    s = (bits & m) ? right[s] : left[s];
                    m >>= 1;
                } while (s >= CODE_SYMBOLS);
                length = code_lengths[s];
                if (s < 256) {
                    *out++ = static_cast<std::uint8_t>(s);
                    consume(length);
                    continue;
                }
            }
            consume(length);
            const unsigned match = s - (256 - MIN_MATCH);

            const std::uint32_t de = dist_table[bits >> 56];
            unsigned offset;
            if ((de & 0xFFu) != DIST_ROOT) [[likely]] {
                const unsigned taken = de & 0xFFu;
                offset = static_cast<unsigned>((bits >> 1) >> (63 - taken)) -
                         static_cast<unsigned>(static_cast<std::int32_t>(de) >> 8);
                consume(taken);
            } else {
                unsigned j = de >> 8;
                std::uint64_t m = std::uint64_t{1} << 55;
                do {
                    j = (bits & m) ? right[j] : left[j];
                    m >>= 1;
                } while (j >= POS_SYMBOLS);
                consume(aux_lengths[j]);
                const unsigned extra = extra_bits(j);
                offset = smallest_offset(j) + static_cast<unsigned>((bits >> 1) >> (63 - extra));
                consume(extra);
            }
            if (offset > static_cast<std::size_t>(out - base) + history) [[unlikely]] {
                save();
                bad_table(codec);
            }
            copy_match(out, offset, match);
            out += match;
        } while (--batch != 0);
    }
}

}  // namespace

void decode_member_data(Codec& codec, char method, platform::Stream& in, platform::Stream& out) {
    DecoderState& d = decoder_state(codec);
    if (method != '0') {
        start_decoding(codec, in);
        decode_compressed(codec, d, out);
        return;
    }
    std::uint8_t* window = d.window_buffer.data();
    while (codec.original_size != 0) {
        const unsigned n = std::min<std::uint32_t>(codec.original_size, DICT_SIZE);
        if (in.read(window, n) < n) codec.codec_fatal("Can't read");
        codec.write_block_crc(window, n, out);
        codec.original_size -= n;
    }
}

}  // namespace pakex::lzh
