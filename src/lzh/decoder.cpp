// The -lh5- (and -lh4-) decoder: block headers, canonical decode tables with overflow subtrees,
// and the symbol loop, which decodes into a buffer of kOutputBlock bytes or so behind the last
// kDictSize bytes of output, so that matches never wrap and the output is written in large
// blocks.
//
// The data comes from anywhere, so every field that could make the decoder index outside its
// tables is checked where it is read: anything that does not describe a complete prefix code
// over its own alphabet, and any match that reaches behind the member's first byte, ends the run
// with "Bad table". The tables themselves are then valid by construction, which is what keeps
// the hot loop free of checks.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "decoder.h"
#include "pakex/fresh_memory.h"

namespace pakex::lzh {

namespace {

[[noreturn]] void bad_table(Codec& codec) { codec.fail(DecodeStatus::bad_table); }

inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// Keeps the unread tail of the block and appends the member's next bytes: archive bytes while
// compressed_size lasts (0xFF for each one the archive no longer has), zeros after it.
void refill_input(Codec& codec, DecoderState& d) {
    const std::size_t tail = d.input_end - d.input_pos;
    std::memmove(d.input.data(), d.input.data() + d.input_pos, tail);
    d.input_pos = 0;
    const std::size_t room = kInputBlock - tail;
    const std::size_t want = std::min<std::size_t>(room, codec.compressed_size);
    std::size_t got = 0;
    if (want != 0 && !d.archive_ended) {
        got = d.source->read(d.input.data() + tail, want);
        if (got < want) d.archive_ended = true;
    }
    std::memset(d.input.data() + tail + got, 0xFF, want - got);
    std::memset(d.input.data() + tail + want, 0, room - want);
    codec.compressed_size -= static_cast<std::uint32_t>(want);
    d.input_end = kInputBlock;
    d.bytes_loaded += room;
}

// Tops `word`, which holds `count` valid bits, up to at least 56 from the input at `pos`, which
// has 8 bytes there.
inline void top_up(std::uint64_t& word, unsigned& count, std::size_t& pos, const std::uint8_t* input) {
    word |= load_be64(input + pos) >> count;
    const unsigned bytes = (63 - count) >> 3;
    pos += bytes;
    count += bytes * 8;
}

// Tops the bit word up to at least 56 valid bits.
inline void refill_bits(Codec& codec, DecoderState& d) {
    if (d.input_end - d.input_pos < 8) refill_input(codec, d);
    top_up(d.bit_word, d.bit_count, d.input_pos, d.input.data());
}

// The next 16 bits of the stream (the classic bit buffer).
inline unsigned bit_buffer(const DecoderState& d) { return static_cast<unsigned>(d.bit_word >> 48); }

void init_bit_input(Codec& codec, DecoderState& d) {
    d.bit_word = 0;
    d.bit_count = 0;
    d.input_pos = 0;
    d.input_end = 0;
    d.archive_ended = false;
    d.data_bytes = codec.compressed_size;
    d.bytes_loaded = 0;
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
    void fill(Entry* first, unsigned count, unsigned ch, unsigned len, unsigned) const {
        std::fill(first, first + count, static_cast<Entry>(ch | len << 8));
    }
    static Entry root(unsigned node) { return static_cast<Entry>(node); }
    static unsigned node(Entry e) { return e; }
};

// code_table, laid out for the symbol loop. A match entry whose slot code also lies within the
// table's bits carries the whole match: the bits it takes (code, slot code and extra bits) and,
// in bits 8-21, what to subtract from those bits read as one number to get the offset
// (distance + 1), modulo 2^14, which is more than any offset. A literal entry has the same
// form, its bias chosen so that the same sum gives the distance of its byte below the end of
// kLiteralBytes (kLiteralEnd - byte), and a length of one. So a literal is a one-byte copy
// from that table, and both take the same instructions in the symbol loop: only the base the
// offset counts back from differs.
//   bits 0-4   bits taken (code length alone in a slow entry)
//   bit 6      subtree root (with bit 7; the node in bits 8-17)
//   bit 7      slow: a root, or a match whose slot code the table does not hold
//   bits 8-21  offset bias, modulo 2^14
//   bit 23     match
//   bits 24-31 match length less one (0 in a literal)
// A match whose slot code runs past the table's bits stays slow, with its code length alone.
constexpr std::uint32_t kRootEntry = 1u << 6;
constexpr std::uint32_t kSlowEntry = 1u << 7;
constexpr std::uint32_t kMatchEntry = 1u << 23;
constexpr unsigned kOffsetMask = (1u << 14) - 1;
// A literal's offset is kLiteralEnd less its byte: 16 or more, so that no literal takes the
// path of matches from less than 16 bytes back.
constexpr unsigned kLiteralEnd = 255 + 16;
// A FusedDistance is the distance half of a fused match entry, for one value of the bits after
// the match code: the entry is ((code * mul + add) & kFusedMask) + the match's own bits
// (length, flag, code length). `mul` shifts the match code past the distance's bits into the
// bias, `add` holds the distance's bias and bits taken. Where the slot code does not fit, mul
// is 0 and add is kSlowEntry, which leaves the match slow with its code length alone.
constexpr std::uint32_t kFusedMask = kOffsetMask << 8 | 0xFFu;

struct CodeLayout {
    using Entry = std::uint32_t;
    // From the distance-slot code, read before the table is built (see build_fused_distances).
    const FusedDistance* fused_short;
    const std::uint32_t* fused_long_mul;
    const std::uint32_t* fused_long_add;

    // The `count` entries of symbol `ch`, whose code `code` is `len` bits long.
    void fill(Entry* first, unsigned count, unsigned ch, unsigned len, unsigned code) const {
        if (ch < 256) {
            const Entry e = len | ((code - (kLiteralEnd - ch)) & kOffsetMask) << 8;
            if (count >= 4) {
                // Whole 16-byte rows: entries of one code start at a multiple of their count.
                const Entry row[4] = {e, e, e, e};
                for (unsigned k = 0; k < count; k += 4) std::memcpy(first + k, row, sizeof row);
            } else {
                for (unsigned k = 0; k < count; ++k) first[k] = e;
            }
            return;
        }
        const Entry own = len | kMatchEntry | (ch - (256 - kMinMatch) - 1) << 24;
        // Entry `rest` of the symbol has the bits `rest` after the code, where the slot code
        // starts.
        const unsigned free_bits = kCodeTableBits - len;
        if (free_bits < kAuxTableBits) {
            const FusedDistance* f = fused_short + (1u << free_bits);
            for (unsigned rest = 0; rest < count; ++rest) first[rest] = ((code * f[rest].mul + f[rest].add) & kFusedMask) + own;
        } else {
            // All 256 values of the first 8 bits left, each repeated over the bits after them.
            const unsigned repeat = 1u << (free_bits - kAuxTableBits);
            if (repeat == 1) {
                for (unsigned k = 0; k < 1u << kAuxTableBits; ++k)
                    first[k] = ((code * fused_long_mul[k] + fused_long_add[k]) & kFusedMask) + own;
                return;
            }
            Entry values[1u << kAuxTableBits];
            for (unsigned k = 0; k < 1u << kAuxTableBits; ++k)
                values[k] = ((code * fused_long_mul[k] + fused_long_add[k]) & kFusedMask) + own;
            for (unsigned k = 0; k < 1u << kAuxTableBits; ++k)
                std::fill(first + k * repeat, first + (k + 1) * repeat, values[k]);
        }
    }
    static Entry root(unsigned node) { return kSlowEntry | kRootEntry | node << 8; }
    static unsigned node(Entry e) { return (e >> 8) & 0x3FFu; }
};

// Canonical decode table over `nchar` symbols: codes of up to `tbits` bits fill their table
// entries directly, longer ones hang below their entry as subtrees in tree_left/tree_right,
// with node numbers from nchar on. The Kraft sum is checked exactly, not modulo 2^16: a set
// that only passes by wrapping (all lengths 0, or an overfull code) would leave stale entries
// behind or build more nodes than the tree arrays hold.
// Table entries carry the code length too (0 in subtree roots and in the entries of a
// one-symbol code), so that the symbol loop needs one lookup per code; `Layout` packs them.
// An entry of 0 is a free subtree root: no root is node 0.
// `nchar` is at most kCodeSymbols.
template <typename Layout>
void build_decode_table(Codec& codec, unsigned nchar, const std::uint8_t* lengths, unsigned tbits,
                        const Layout& layout, typename Layout::Entry* table) {
    using Entry = typename Layout::Entry;
    // Counted in four histograms, so that neighbours of one length do not wait on each other.
    std::uint32_t lanes[4][17] = {};
    for (unsigned ch = 0; ch < nchar; ++ch) {
        if (lengths[ch] > 16) bad_table(codec);
        ++lanes[ch & 3][lengths[ch]];
    }
    std::uint32_t count[17];
    for (unsigned len = 0; len <= 16; ++len) count[len] = lanes[0][len] + lanes[1][len] + lanes[2][len] + lanes[3][len];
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

    // Codes within the table's bits, by length and in symbol order within a length: the entries
    // of one length come at one stride, and the branches in `fill` predict.
    std::uint16_t order[kCodeSymbols];
    unsigned group[18];
    group[0] = 0;
    for (unsigned len = 0; len <= 16; ++len) group[len + 1] = group[len] + count[len];
    unsigned place[17];
    std::copy(group, group + 17, place);
    // Four symbols at a time, their places counted among themselves, for the same reason as the
    // histograms above; where lengths repeat, the last store to `place` is the right one.
    unsigned next = 0;
    for (; next + 4 <= nchar; next += 4) {
        const unsigned l0 = lengths[next], l1 = lengths[next + 1], l2 = lengths[next + 2], l3 = lengths[next + 3];
        const unsigned p0 = place[l0];
        const unsigned p1 = place[l1] + (l1 == l0);
        const unsigned p2 = place[l2] + (l2 == l0) + (l2 == l1);
        const unsigned p3 = place[l3] + (l3 == l0) + (l3 == l1) + (l3 == l2);
        order[p0] = static_cast<std::uint16_t>(next);
        order[p1] = static_cast<std::uint16_t>(next + 1);
        order[p2] = static_cast<std::uint16_t>(next + 2);
        order[p3] = static_cast<std::uint16_t>(next + 3);
        place[l0] = p0 + 1;
        place[l1] = p1 + 1;
        place[l2] = p2 + 1;
        place[l3] = p3 + 1;
    }
    for (; next < nchar; ++next) order[place[lengths[next]]++] = static_cast<std::uint16_t>(next);
    for (unsigned len = 1; len <= tbits; ++len) {
        unsigned at = start[len];
        for (unsigned i = group[len]; i < group[len + 1]; ++i) {
            layout.fill(table + at, weight[len], order[i], len, at >> (tbits - len));
            at += weight[len];
        }
    }

    // Longer codes below their roots, by length and in symbol order within a length, as `order`
    // has them: each length has its own run of codes, so this is the order of the codes.
    unsigned avail = nchar;
    const unsigned mask = 1u << (15 - tbits);
    for (unsigned i = group[tbits + 1]; i < group[17]; ++i) {
        const unsigned ch = order[i];
        const unsigned len = lengths[ch];
        unsigned k = start[len];
        Entry& root = table[k >> shift];
        if (root == 0) {
            if (avail >= kHuffmanNodes) bad_table(codec);
            codec.tree_left[avail] = 0;
            codec.tree_right[avail] = 0;
            root = Layout::root(avail++);
        }
        const unsigned node = Layout::node(root);
        std::uint16_t* p = (k & mask) ? &codec.tree_right[node] : &codec.tree_left[node];
        k = (k << 1) & 0xFFFFu;
        for (unsigned step = len - tbits - 1; step != 0; --step) {
            if (*p == 0) {
                if (avail >= kHuffmanNodes) bad_table(codec);
                codec.tree_left[avail] = 0;
                codec.tree_right[avail] = 0;
                *p = static_cast<std::uint16_t>(avail++);
            }
            p = (k & mask) ? &codec.tree_right[*p] : &codec.tree_left[*p];
            k = (k << 1) & 0xFFFFu;
        }
        *p = static_cast<std::uint16_t>(ch);
        start[len] = static_cast<std::uint16_t>(start[len] + weight[len]);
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
    build_decode_table(codec, nn, d.aux_lengths.data(), kAuxTableBits, AuxLayout{}, d.aux_table.data());
}

// The bit input in locals while the code lengths are read, so that the compiler keeps it in
// registers: the lengths are bytes, and a store of a byte may alias anything held in `d`, which
// makes every read of the bits a load. `d` has the input back after each refill from the
// archive and at the end.
class LocalBits {
public:
    LocalBits(Codec& codec, DecoderState& d) : codec_(codec), d_(d), word_(d.bit_word), count_(d.bit_count), pos_(d.input_pos) {}
    void save() const {
        d_.bit_word = word_;
        d_.bit_count = count_;
        d_.input_pos = pos_;
    }
    // The next 16 bits of the stream.
    unsigned peek() const { return static_cast<unsigned>(word_ >> 48); }
    // As fill_bits.
    void drop(unsigned n) {
        word_ <<= n;
        count_ -= n;
        if (count_ < 16) refill();
    }
    unsigned take(unsigned n) {
        const unsigned x = n == 0 ? 0u : static_cast<unsigned>(word_ >> (64 - n));
        drop(n);
        return x;
    }

private:
    void refill() {
        if (d_.input_end - pos_ < 8) [[unlikely]] {
            save();
            refill_input(codec_, d_);
            pos_ = d_.input_pos;
        }
        top_up(word_, count_, pos_, d_.input.data());
    }

    Codec& codec_;
    DecoderState& d_;
    std::uint64_t word_;
    unsigned count_;
    std::size_t pos_;
};

void read_code_lengths(Codec& codec, DecoderState& d) {
    const unsigned n = get_bits(codec, d, kCodeCountBits);
    if (n == 0) {
        const unsigned s = get_bits(codec, d, kCodeCountBits);
        if (s >= kCodeSymbols) bad_table(codec);
        d.code_lengths.fill(0);
        d.single_code = static_cast<std::uint16_t>(s);
        return;
    }
    if (n > kCodeSymbols) bad_table(codec);
    d.single_code = kCodeSymbols;
    LocalBits bits(codec, d);
    unsigned i = 0;
    while (i < n) {
        const unsigned look = bits.peek();
        // The entry has the code length too, which saves a lookup on the way to the next one;
        // a root has none.
        const unsigned entry = d.aux_table[look >> 8];
        unsigned v = entry & 0xFFu;
        unsigned length = entry >> 8;
        if (v >= kLenSymbols) [[unlikely]] {
            for (unsigned m = 0x80; v >= kLenSymbols; m >>= 1) v = (look & m) ? codec.tree_right[v] : codec.tree_left[v];
            length = d.aux_lengths[v];
        }
        bits.drop(length);
        if (v > 2) {
            d.code_lengths[i++] = static_cast<std::uint8_t>(v - 2);
            continue;
        }
        unsigned zeros = 1;
        if (v == 1) zeros = 3 + bits.take(4);
        if (v == 2) zeros = 20 + bits.take(kCodeCountBits);
        if (i + zeros > kCodeSymbols) bad_table(codec);
        std::fill(d.code_lengths.begin() + i, d.code_lengths.begin() + i + zeros, std::uint8_t{0});
        i += zeros;
    }
    bits.save();
    std::fill(d.code_lengths.begin() + i, d.code_lengths.end(), std::uint8_t{0});
}

// The bits-taken byte of a dist_table entry that holds a subtree root (node number from bit 8).
constexpr unsigned kDistRoot = 0xFF;

inline unsigned smallest_offset(unsigned slot) { return slot == 0 ? 1u : (1u << slot_extra_bits(slot)) + 1u; }

// Derives dist_table from the distance-slot code just built. An entry holds the bits a distance
// takes (slot code and extra bits) and, from bit 8 as a signed number, what to subtract from
// those bits read as one number to get the offset (distance + 1): the slot code shifted past
// the extra bits, less the slot's smallest offset.
void build_dist_table(DecoderState& d) {
    // A slot code of L bits has the 2^(8 - L) entries from its code's first one on, all alike.
    for (unsigned i = 0; i < d.dist_table.size();) {
        const unsigned j = d.aux_table[i] & 0xFFu;
        if (j >= kPosSymbols) {
            d.dist_table[i++] = kDistRoot | j << 8;
            continue;
        }
        const unsigned slot_length = d.aux_table[i] >> 8;
        const unsigned code = i >> (kAuxTableBits - slot_length);
        const auto bias = static_cast<std::int32_t>(code << slot_extra_bits(j)) - static_cast<std::int32_t>(smallest_offset(j));
        const unsigned entries = 1u << (kAuxTableBits - slot_length);
        std::fill_n(d.dist_table.begin() + i, entries, (slot_length + slot_extra_bits(j)) | static_cast<std::uint32_t>(bias) << 8);
        i += entries;
    }
}

// The distance halves of fused match entries (see FusedDistance), from dist_table: fused_long
// for a match code that leaves 8 or more table bits, by their first 8; fused_short for one
// that leaves f < 8, at 2^f + the f bits. A slot code fits if the bits left hold it.
void build_fused_distances(DecoderState& d) {
    for (unsigned k = 0; k < d.fused_long_mul.size(); ++k) {
        const std::uint32_t de = d.dist_table[k];
        const unsigned taken = de & 0xFFu;
        const bool root = taken == kDistRoot;
        d.fused_long_mul[k] = root ? 0 : 1u << (taken + 8);
        d.fused_long_add[k] = root ? kSlowEntry : ((de >> 8) & kOffsetMask) << 8 | taken;
    }
    // The same values where the slot code fits in the bits left. A root has no length bits in
    // aux_table, but its fused_long value is already slow.
    d.fused_short[0] = FusedDistance{0, kSlowEntry};  // not used
    for (unsigned free_bits = 0; free_bits < kAuxTableBits; ++free_bits) {
        for (unsigned rest = 0; rest < 1u << free_bits; ++rest) {
            const unsigned k = rest << (kAuxTableBits - free_bits);
            const bool fits = (d.aux_table[k] >> 8) <= free_bits;
            d.fused_short[(1u << free_bits) + rest] =
                fits ? FusedDistance{d.fused_long_mul[k], d.fused_long_add[k]} : FusedDistance{0, kSlowEntry};
        }
    }
}

// code_table, from the code lengths read before the distance-slot code: its fused match
// entries need dist_table.
void build_code_table(Codec& codec, DecoderState& d) {
    const CodeLayout layout{d.fused_short.data(), d.fused_long_mul.data(), d.fused_long_add.data()};
    if (d.single_code < kCodeSymbols) {
        layout.fill(d.code_table.data(), static_cast<unsigned>(d.code_table.size()), d.single_code, 0, 0);
        return;
    }
    build_decode_table(codec, kCodeSymbols, d.code_lengths.data(), kCodeTableBits, layout, d.code_table.data());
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

// A match from less than 16 bytes back, or of a slow entry, out of the symbol loop's way.
// Returns the new end.
[[gnu::noinline]] std::uint8_t* copy_short_match(std::uint8_t* out, unsigned offset, std::uint32_t entry) {
    const unsigned length = (entry >> 24) + 1;
    copy_match(out, offset, length);
    return out + length;
}

// Byte i at index i: the copy source of literal i, which lies kLiteralEnd - i below index
// kLiteralEnd. The word copy reads 16 bytes from it.
constexpr std::array<std::uint8_t, kLiteralEnd + 1> kLiteralBytes = [] {
    std::array<std::uint8_t, kLiteralEnd + 1> a{};
    for (unsigned i = 0; i < 256; ++i) a[i] = static_cast<std::uint8_t>(i);
    return a;
}();

// The base a fast entry's offset counts back from: the output for a match, the end of
// kLiteralBytes for a literal. Literals and matches are mixed with no pattern a predictor could
// learn, and compilers turn a plain condition back into a branch, hence the conditional move
// or mask.
inline const std::uint8_t* copy_base(std::uint32_t entry, const std::uint8_t* out) {
    const std::uint8_t* const literal_end = kLiteralBytes.data() + kLiteralEnd;
#if defined(__x86_64__)
    const std::uint8_t* base = out;
    asm("test %[flag], %[entry]\n\t"
        "cmovz %[lend], %[base]"
        : [base] "+r"(base)
        : [entry] "r"(entry), [flag] "i"(kMatchEntry), [lend] "r"(literal_end)
        : "cc");
    return base;
#else
    const auto mask = static_cast<std::uintptr_t>(-static_cast<std::intptr_t>((entry & kMatchEntry) != 0));
    const auto from_window = reinterpret_cast<std::uintptr_t>(out);
    const auto from_table = reinterpret_cast<std::uintptr_t>(literal_end);
    return reinterpret_cast<const std::uint8_t*>(from_table ^ ((from_window ^ from_table) & mask));
#endif
}

void read_block_header(Codec& codec, DecoderState& d) {
    if (d.bit_count < 16) refill_bits(codec, d);
    const unsigned size_field = get_bits(codec, d, 16);
    d.block_codes_left = size_field == 0 ? 1u << 16 : size_field;
    read_aux_lengths(codec, d, kLenSymbols, kLenCountBits, 3);
    read_code_lengths(codec, d);
    read_aux_lengths(codec, d, kPosSymbols, kPosCountBits, -1);
    build_dist_table(d);
    build_fused_distances(d);
    build_code_table(codec, d);
}

}  // namespace

// Zero-filled by calloc, which for a block this size maps fresh pages that are zero already,
// so nothing is written to them. A member fills the whole input block and the tables, and a
// long one the window up to its slack, so the pages up to there are asked for in one call
// rather than one fault at a time; the slack past kOutputBlock is seldom reached and is left
// to come when it is. The state is a plain aggregate of arrays and numbers, so the memory
// calloc gives is one.
DecoderState& decoder_state(Codec& codec) {
    static_assert(std::is_trivially_default_constructible_v<DecoderState> && std::is_trivially_destructible_v<DecoderState>);
    if (!codec.decoder) {
        void* memory = std::calloc(1, sizeof(DecoderState));
        if (!memory) throw std::bad_alloc();
        platform::populate_for_writing(memory, offsetof(DecoderState, window_buffer) + kDictSize + kOutputBlock);
        codec.decoder.reset(static_cast<DecoderState*>(memory));
    }
    return *codec.decoder;
}

void FreeDecoderState::operator()(DecoderState* state) const { std::free(state); }

void start_decoding(Codec& codec, ByteSource& in) {
    DecoderState& d = decoder_state(codec);
    d.source = &in;
    init_bit_input(codec, d);
    d.block_codes_left = 0;
}

namespace {

// The moving state of the symbol loop. It goes in and out of the functions below by value: held
// through a reference, the compiler keeps it in memory, since any store to the output might
// alias it.
struct Cursor {
    std::uint64_t bits;  // as DecoderState::bit_word
    unsigned bit_count;
    const std::uint8_t* in;
    std::uint8_t* out;
};

void save_cursor(DecoderState& d, const Cursor& c) {
    d.bit_word = c.bits;
    d.bit_count = c.bit_count;
    d.input_pos = static_cast<std::size_t>(c.in - d.input.data());
}

[[noreturn]] void bad_distance(Codec& codec, DecoderState& d, const Cursor& c) {
    save_cursor(d, c);
    bad_table(codec);
}

// One symbol whose entry is slow (a code longer than the table, or a match whose slot code is
// not in its entry), the long way. The bit word holds at least 56 valid bits, enough for any
// symbol: 16-bit code, 16-bit slot code, 12 extra bits.
[[gnu::noinline]] Cursor slow_symbol(Codec& codec, DecoderState& d, Cursor c, std::uint32_t entry,
                                     const std::uint8_t* first_byte) {
    const std::uint16_t* const left = codec.tree_left.data();
    const std::uint16_t* const right = codec.tree_right.data();
    const auto consume = [&c](unsigned n) {
        c.bits <<= n;
        c.bit_count -= n;
    };
    unsigned s;
    unsigned length;
    if (entry & kRootEntry) {
        s = CodeLayout::node(entry);
        std::uint64_t m = std::uint64_t{1} << (63 - kCodeTableBits);
        do {
            s = (c.bits & m) ? right[s] : left[s];
            m >>= 1;
        } while (s >= kCodeSymbols);
        length = d.code_lengths[s];
    } else {
        // Without a root only matches are slow, and they keep the code length alone.
        length = entry & 31u;
        s = (entry >> 24) + 1 + (256 - kMinMatch);
    }
    consume(length);
    if (s < 256) {
        *c.out++ = static_cast<std::uint8_t>(s);
        return c;
    }
    const unsigned match = s - (256 - kMinMatch);

    const std::uint32_t de = d.dist_table[c.bits >> (64 - kAuxTableBits)];
    unsigned offset;
    if ((de & 0xFFu) != kDistRoot) {
        const unsigned taken = de & 0xFFu;
        offset = static_cast<unsigned>((c.bits >> 1) >> (63 - taken)) -
                 static_cast<unsigned>(static_cast<std::int32_t>(de) >> 8);
        consume(taken);
    } else {
        unsigned j = de >> 8;
        std::uint64_t m = std::uint64_t{1} << (63 - kAuxTableBits);
        do {
            j = (c.bits & m) ? right[j] : left[j];
            m >>= 1;
        } while (j >= kPosSymbols);
        consume(d.aux_lengths[j]);
        const unsigned extra = slot_extra_bits(j);
        offset = smallest_offset(j) + static_cast<unsigned>((c.bits >> 1) >> (63 - extra));
        consume(extra);
    }
    if (c.out - first_byte < static_cast<std::ptrdiff_t>(offset)) bad_distance(codec, d, c);
    copy_match(c.out, offset, match);
    c.out += match;
    return c;
}

// `batch` symbols, none of which can reach a limit of decode_compressed's. Until the window
// holds kDictSize bytes of the member a match may reach behind its first byte, and each is
// checked against `first_byte`; from then on no offset can.
// Kept out of line: inlined, it would share registers with the whole of decode_compressed.
template <bool checked>
[[gnu::noinline]] Cursor symbol_batch(Codec& codec, DecoderState& d, Cursor c, unsigned batch, const std::uint8_t* first_byte) {
    std::uint64_t bits = c.bits;
    unsigned bit_count = c.bit_count;
    const std::uint8_t* in = c.in;
    std::uint8_t* out = c.out;
    const std::uint32_t* const code_table = d.code_table.data();
    do {
        // The lookup needs only the 12 bits already there; refilling after it keeps the load of
        // the next input word off the chain from one symbol to the next. Afterwards at least 56
        // bits are valid; no symbol takes more than 44, so at least 12 stay for the next lookup.
        const std::uint32_t entry = code_table[bits >> (64 - kCodeTableBits)];
        bits |= load_be64(in) >> bit_count;
        in += (63 - bit_count) >> 3;
        bit_count |= 56;
        if (entry & kSlowEntry) [[unlikely]] {
            // Most slow entries are matches whose slot code is in dist_table, but not in the
            // entry: those are done here, the rest out of line.
            if (!(entry & kRootEntry)) {
                const unsigned code_length = entry & 31u;
                const std::uint64_t after = bits << code_length;
                const std::uint32_t de = d.dist_table[after >> (64 - kAuxTableBits)];
                const unsigned taken = de & 0xFFu;
                if (taken != kDistRoot) {
                    const unsigned offset = static_cast<unsigned>((after >> 1) >> (63 - taken)) -
                                            static_cast<unsigned>(static_cast<std::int32_t>(de) >> 8);
                    bits = after << taken;
                    bit_count -= code_length + taken;
                    if (checked && out - offset < first_byte) [[unlikely]]
                        bad_distance(codec, d, {bits, bit_count, in, out});
                    out = copy_short_match(out, offset, entry);
                    continue;
                }
            }
            const Cursor r = slow_symbol(codec, d, {bits, bit_count, in, out}, entry, first_byte);
            bits = r.bits;
            bit_count = r.bit_count;
            out = r.out;
            continue;
        }
        // Literals and matches are mixed about two to one with no pattern a branch predictor
        // could learn, so both take one path, and the bits taken come from the one lookup.
        // Bits 5-7 of a fast entry are clear, so its low six bits are the bits taken, and the
        // shifts, which use only the low six bits of their count, need no mask before them: it
        // would lengthen the chain from one lookup to the next.
        const unsigned shift = entry & 63u;
        // The bits taken, read as one number, are what the rotation brings round to the bottom.
        const std::uint64_t rest = bits << shift;
        const auto taken_bits = static_cast<unsigned>(std::rotl(bits, static_cast<int>(shift)) ^ rest);
        const unsigned offset = (taken_bits - (entry >> 8)) & kOffsetMask;
        bits = rest;
        bit_count -= shift;
        if (checked && (entry & kMatchEntry) && out - offset < first_byte) [[unlikely]]
            bad_distance(codec, d, {bits, bit_count, in, out});
        // No literal's offset is below 16.
        if (offset < 16) [[unlikely]] {
            out = copy_short_match(out, offset, entry);
            continue;
        }
        const std::uint8_t* const src = copy_base(entry, out) - offset;
        const unsigned length = (entry >> 24) + 1;
        std::memcpy(out, src, 16);
        if (length > 16) [[unlikely]] {
            for (unsigned k = 16; k < length; k += 16) std::memcpy(out + k, src + k, 16);
        }
        out += length;
    } while (--batch != 0);
    return {bits, bit_count, in, out};
}

// True once the symbols decoded so far have taken bits from past the member's compressed data
// (state as saved). The stream has no end marker: a sound member ends with its original size
// inside its data, since every encoder counts the byte that holds its last bit. One whose data
// is used up while output remains has a damaged size field or a damaged stream, and the zero
// bits behind the data would decode to output for ever (a block header of zeros is 65536
// literals 0), up to whatever original size the header claims. So it is damaged, as a
// broken table is, whatever the archive: this keeps every decode to what its data can give.
bool consumed_past_data(const DecoderState& d) {
    const std::uint64_t consumed = (d.bytes_loaded - (d.input_end - d.input_pos)) * 8 - d.bit_count;
    return consumed > std::uint64_t{d.data_bytes} * 8;
}

// Decodes the rest of the member from the bit input and writes it through write_block_crc,
// kOutputBlock to kOutputBlock + kOutputSlack bytes at a time (fewer at the end). Between batches of symbols it checks the
// output room, the input room and the symbols left in the block, and writes, refills or reads
// a block header when one of them runs low. Each of those points first checks that the
// symbols so far came from the member's data, so that a damaged member is stopped within
// kOutputBlock + kOutputSlack bytes of output past its data, and none of it is written.
void decode_compressed(Codec& codec, DecoderState& d, ByteSink& out_stream) {
    std::uint8_t* const buffer = d.window_buffer.data();
    std::uint8_t* const base = buffer + kDictSize;
    // The member's bytes still in the window: a match may not reach behind them.
    std::size_t history = 0;
    std::uint32_t remaining = codec.original_size;
    std::uint8_t* stop = base + std::min<std::size_t>(remaining, kOutputBlock);

    Cursor c{d.bit_word, d.bit_count, d.input.data() + d.input_pos, base};
    unsigned codes_left = d.block_codes_left;
    const std::uint8_t* in_limit = d.input.data() + d.input_end - 8;
    const auto save = [&] {
        save_cursor(d, c);
        d.block_codes_left = codes_left;
    };
    const auto load = [&] {
        c.bits = d.bit_word;
        c.bit_count = d.bit_count;
        c.in = d.input.data() + d.input_pos;
        codes_left = d.block_codes_left;
        in_limit = d.input.data() + d.input_end - 8;
    };

    for (;;) {
        while (c.out >= stop || c.in > in_limit || codes_left == 0) [[unlikely]] {
            save();
            if (consumed_past_data(d)) bad_table(codec);
            const auto produced = static_cast<std::size_t>(c.out - base);
            if (produced >= remaining) {
                // The last match may run past the member's end; its surplus is dropped.
                codec.write_block_crc(base, remaining, out_stream);
                codec.original_size = 0;
                return;
            }
            if (c.out >= stop) {
                codec.write_block_crc(base, produced, out_stream);
                remaining -= static_cast<std::uint32_t>(produced);
                std::memmove(buffer, c.out - kDictSize, kDictSize);
                history = std::min<std::size_t>(history + produced, kDictSize);
                c.out = base;
                stop = base + std::min<std::size_t>(remaining, kOutputBlock);
                continue;
            }
            if (c.in > in_limit) {
                refill_input(codec, d);
                load();
                continue;
            }
            read_block_header(codec, d);
            load();
        }

        // As many symbols as cannot reach any of the three limits: a symbol writes at most
        // kMaxMatch bytes, and a refill moves `in` by at most 7 bytes. On the output side each
        // symbol of the batch starts before the member's end (the run stops right after the one
        // that reaches it) and before kOutputBlock + kOutputSlack.
        const auto produced = static_cast<std::size_t>(c.out - base);
        const auto out_room = static_cast<unsigned>(std::min(remaining - produced, kOutputBlock + kOutputSlack - produced));
        const auto in_room = static_cast<unsigned>(in_limit - c.in);
        const unsigned batch = std::min({codes_left, (out_room + kMaxMatch - 1) / kMaxMatch, in_room / 8 + 1});
        codes_left -= batch;
        const std::uint8_t* const first_byte = base - history;
        c = history == kDictSize ? symbol_batch<false>(codec, d, c, batch, first_byte)
                                 : symbol_batch<true>(codec, d, c, batch, first_byte);
    }
}

}  // namespace

void decode_member_data(Codec& codec, char method, ByteSource& in, ByteSink& out) {
    DecoderState& d = decoder_state(codec);
    if (method != '0') {
        start_decoding(codec, in);
        decode_compressed(codec, d, out);
        return;
    }
    std::uint8_t* window = d.window_buffer.data();
    while (codec.original_size != 0) {
        const unsigned n = std::min<std::uint32_t>(codec.original_size, kDictSize);
        if (in.read(window, n) < n) codec.fail(DecodeStatus::stored_cut_short);
        codec.write_block_crc(window, n, out);
        codec.original_size -= n;
    }
}

}  // namespace pakex::lzh
