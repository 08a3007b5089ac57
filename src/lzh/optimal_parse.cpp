// Each segment of the input is parsed on its own: matches are found once, then passes alternate
// between the cheapest parse under the blocks' prices and a new choice of blocks for that parse,
// whose codes price the next pass.
#include "optimal_parse.h"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "code_lengths.h"
#include "format.h"
#include "match_list.h"
#include "tree_writer.h"

namespace pakex::lzh {

namespace {

// Segments bound the memory the matches and the parse take for a large input; a module fits one.
constexpr std::size_t kSegment = std::size_t{256} << 10;
// A bound on the passes after the first; the output stops shrinking after a few.
constexpr unsigned kMostPasses = 16;
// The block-size field counts 16 bits; 0 would stand for 65536, which not every decoder reads so.
constexpr std::size_t kMostBlockSymbols = 65535;
// Block boundaries are looked for at every kSplitStride symbols (more for long segments).
constexpr std::size_t kSplitStride = 32;
constexpr std::size_t kMostSplitPoints = 4096;

unsigned length_symbol(unsigned length) { return 256u + length - kMinMatch; }

// A literal (length 1, value the byte) or a match (value its distance, 1 to kDictSize).
struct Step {
    std::uint16_t length;
    std::uint16_t value;
};

struct Counts {
    std::array<std::uint32_t, kCodeSymbols> code{};
    std::array<std::uint32_t, kPosSymbols> slot{};

    void add(Step s) {
        if (s.length == 1) {
            ++code[s.value];
            return;
        }
        ++code[length_symbol(s.length)];
        ++slot[distance_slot(s.value - 1u)];
    }
    Counts minus(const Counts& earlier) const {
        Counts d;
        for (unsigned i = 0; i < kCodeSymbols; ++i) d.code[i] = code[i] - earlier.code[i];
        for (unsigned i = 0; i < kPosSymbols; ++i) d.slot[i] = slot[i] - earlier.slot[i];
        return d;
    }
};

// The one symbol a code has, when it has fewer than two (the symbol that the block header's
// one-symbol form names, 0 when none occurs); -1 when it has more.
template <std::size_t N>
int one_symbol(const std::array<std::uint32_t, N>& freq) {
    int found = 0;
    unsigned occurring = 0;
    for (unsigned s = 0; s < N; ++s)
        if (freq[s] != 0) {
            found = static_cast<int>(s);
            if (++occurring > 1) return -1;
        }
    return found;
}

// The three codes of one block.
struct BlockCode {
    std::array<std::uint8_t, kCodeSymbols> code_len{};
    std::array<std::uint16_t, kCodeSymbols> code_word{};
    std::array<std::uint8_t, kLenSymbols> aux_len{};
    std::array<std::uint16_t, kLenSymbols> aux_word{};
    std::array<std::uint8_t, kPosSymbols> slot_len{};
    std::array<std::uint16_t, kPosSymbols> slot_word{};
    int single_aux = -1;
    int single_slot = -1;
};

// Lengths for the literal/length code. A block of one such symbol gets a code of two 1-bit
// symbols rather than the one-symbol form: bsdtar (libarchive 3.6) fails on some streams that
// end in blocks of that form, which the standard encoder seldom writes. The second symbol lies
// two places away, so that the code-length code has two symbols as well.
void literal_length_code(const Counts& counts, BlockCode& c) {
    const int single = one_symbol(counts.code);
    if (single < 0) {
        limited_code_lengths(counts.code.data(), kCodeSymbols, c.code_len.data());
        return;
    }
    c.code_len[static_cast<std::size_t>(single)] = 1;
    c.code_len[static_cast<std::size_t>(single + 2 < kCodeSymbols ? single + 2 : single - 2)] = 1;
}

// The rest of a block's codes once its literal/length lengths are in `c`.
BlockCode completed_code(const Counts& counts, BlockCode c) {
    canonical_codes(c.code_len.data(), kCodeSymbols, c.code_word.data());
    std::array<std::uint32_t, kLenSymbols> aux_freq;
    tree_writer::count_length_symbols(c.code_len.data(), aux_freq.data());
    c.single_aux = one_symbol(aux_freq);
    limited_code_lengths(aux_freq.data(), kLenSymbols, c.aux_len.data());
    canonical_codes(c.aux_len.data(), kLenSymbols, c.aux_word.data());
    c.single_slot = one_symbol(counts.slot);
    limited_code_lengths(counts.slot.data(), kPosSymbols, c.slot_len.data());
    canonical_codes(c.slot_len.data(), kPosSymbols, c.slot_word.data());
    return c;
}

BlockCode code_for(const Counts& counts) {
    BlockCode c;
    literal_length_code(counts, c);
    return completed_code(counts, c);
}

// The block header: the symbol count and the three codes, the code-length code and the
// distance-slot code in their one-symbol form where they have a single symbol.
template <class Put>
void write_header(Put& put, const BlockCode& c, std::size_t symbols) {
    put(16, static_cast<unsigned>(symbols));
    if (c.single_aux < 0) {
        tree_writer::write_aux_lengths(put, c.aux_len.data(), kLenSymbols, kLenCountBits, 3);
    } else {
        put(kLenCountBits, 0);
        put(kLenCountBits, static_cast<unsigned>(c.single_aux));
    }
    tree_writer::write_code_lengths(put, c.code_len.data(), c.aux_len.data(), c.aux_word.data());
    if (c.single_slot < 0) {
        tree_writer::write_aux_lengths(put, c.slot_len.data(), kPosSymbols, kPosCountBits, 0);
    } else {
        put(kPosCountBits, 0);
        put(kPosCountBits, static_cast<unsigned>(c.single_slot));
    }
}

struct BitCounter {
    std::uint64_t bits = 0;
    void operator()(unsigned n, unsigned) { bits += n; }
};

// Bits most significant first, as the decoder reads them.
class BitWriter {
public:
    void operator()(unsigned n, unsigned value) {
        accum_ = (accum_ << n) | value;
        count_ += n;
        while (count_ >= 8) {
            count_ -= 8;
            bytes_.push_back(static_cast<std::uint8_t>(accum_ >> count_));
        }
    }
    std::vector<std::uint8_t> finish() {
        if (count_ != 0) (*this)(8 - count_, 0);
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t accum_ = 0;
    unsigned count_ = 0;
};

// What a block of these counts takes in these codes, its header included.
std::uint64_t block_bits(const Counts& counts, const BlockCode& code, std::size_t symbols) {
    BitCounter counter;
    write_header(counter, code, symbols);
    std::uint64_t bits = counter.bits;
    for (unsigned s = 0; s < kCodeSymbols; ++s) bits += std::uint64_t{counts.code[s]} * code.code_len[s];
    for (unsigned j = 0; j < kPosSymbols; ++j)
        bits += std::uint64_t{counts.slot[j]} * (code.slot_len[j] + slot_extra_bits(j));
    return bits;
}

// The literal/length code that makes the block smallest, its header included. Huffman's lengths
// make the data smallest, but the header sends each length as a symbol of the code-length
// code, and lengths that spread over fewer values make that code cheaper: a code limited to
// fewer bits, or built from counts raised a little, can save the header more than it costs
// the data. On the module set the choice among these saved 0.07 %; each of them costs a
// construction, so only the blocks written get it.
constexpr std::array<std::uint32_t, 4> kCountRaises = {0, 1, 2, 4};
constexpr unsigned kFewestCodeBits = 9;  // 2^9 >= kCodeSymbols

BlockCode smallest_code_for(const Counts& counts, std::size_t symbols) {
    BlockCode best = code_for(counts);
    if (one_symbol(counts.code) >= 0) return best;
    std::uint64_t best_bits = block_bits(counts, best, symbols);
    for (const std::uint32_t raise : kCountRaises) {
        std::array<std::uint32_t, kCodeSymbols> raised = counts.code;
        for (std::uint32_t& f : raised)
            if (f != 0) f += raise;
        for (unsigned limit = kLongestCode; limit >= kFewestCodeBits; --limit) {
            BlockCode c;
            limited_code_lengths(raised.data(), kCodeSymbols, c.code_len.data(), limit);
            c = completed_code(counts, c);
            const std::uint64_t bits = block_bits(counts, c, symbols);
            if (bits < best_bits) {
                best_bits = bits;
                best = c;
            }
        }
    }
    return best;
}

// Close to block_bits of the codes made for `counts`, and many times quicker, for choosing among
// many candidate blocks: the data as its information content, the header as it would send
// the lengths ceil(-log2 share) (which need not form a code).
// Information is counted in units of 2^-16 bits, with a log2 worked out in integers: a libm's
// log2 may differ from another's in its last bit, and then so could a price or an estimate and
// the bytes they choose, which must be the same on every machine (a wasm build included).
constexpr unsigned kFractionBits = 16;

// log2(x) for x >= 1 in units of 2^-16, rounded down: the integer part from the highest bit,
// the fraction bit by bit by squaring the mantissa.
constexpr std::uint32_t fixed_log2(std::uint64_t x) {
    const unsigned whole = 63u - static_cast<unsigned>(__builtin_clzll(x));
    std::uint64_t m = whole >= 30 ? x >> (whole - 30) : x << (30 - whole);  // in [1, 2), 30 fraction bits
    std::uint32_t fraction = 0;
    for (unsigned bit = kFractionBits; bit-- > 0;) {
        m = (m * m) >> 30;
        if (m >= (std::uint64_t{2} << 30)) {
            m >>= 1;
            fraction |= 1u << bit;
        }
    }
    return whole << kFractionBits | fraction;
}

// The log2 of the counts a block has most of, looked up: the estimate takes one for every
// symbol of every candidate block.
constexpr std::uint32_t kLoggedCounts = 4096;

constexpr std::array<std::uint32_t, kLoggedCounts> kLog2Table = [] {
    std::array<std::uint32_t, kLoggedCounts> t{};
    for (std::uint32_t i = 1; i < kLoggedCounts; ++i) t[i] = fixed_log2(i);
    return t;
}();

inline std::uint32_t log2_of(std::uint64_t count) {
    // Below kLoggedCounts, so an index on any target.
    return count < kLoggedCounts ? kLog2Table[static_cast<std::size_t>(count)] : fixed_log2(count);
}

// The information content of the symbols, `total` in all, in units of 2^-16 bits;
// `length(s, bits)` takes ceil(-log2 share) for each symbol in order, at least 1 and at most
// 16, and 0 for one that does not occur.
template <std::size_t N, class Length>
std::uint64_t information(const std::array<std::uint32_t, N>& freq, std::uint64_t total, Length&& length) {
    const std::uint32_t log_total = log2_of(std::max<std::uint64_t>(total, 1));
    std::uint64_t sum = 0;
    for (std::size_t s = 0; s < N; ++s) {
        if (freq[s] == 0) {
            length(s, 0u);
            continue;
        }
        const std::uint32_t content = log_total - log2_of(freq[s]);
        sum += std::uint64_t{freq[s]} * content;
        const std::uint32_t whole = (content + (1u << kFractionBits) - 1) >> kFractionBits;
        length(s, std::clamp<std::uint32_t>(whole, 1, 16));
    }
    return sum;
}

// What write_header puts for a block of codes `c` whose code-length code has the counts
// `aux_freq` and whose zero runs carry `run_bits`: the estimate counts a header for every
// candidate block, and this spares it a second walk through the literal/length lengths.
std::uint64_t header_bits(const BlockCode& c, const std::array<std::uint32_t, kLenSymbols>& aux_freq,
                          unsigned run_bits) {
    BitCounter counter;
    counter(16, 0);
    if (c.single_aux < 0)
        tree_writer::write_aux_lengths(counter, c.aux_len.data(), kLenSymbols, kLenCountBits, 3);
    else
        counter(2 * kLenCountBits, 0);
    counter(kCodeCountBits, 0);
    for (unsigned s = 0; s < kLenSymbols; ++s) counter.bits += std::uint64_t{aux_freq[s]} * c.aux_len[s];
    counter.bits += run_bits;
    if (c.single_slot < 0)
        tree_writer::write_aux_lengths(counter, c.slot_len.data(), kPosSymbols, kPosCountBits, 0);
    else
        counter(2 * kPosCountBits, 0);
    return counter.bits;
}

std::uint64_t estimated_bits(const Counts& counts, std::size_t symbols) {
    BlockCode c;
    // The code-length code's counts are taken as the lengths come, unless the literal/length
    // code has one symbol and gets the code literal_length_code makes for it.
    tree_writer::LengthSymbolCounter sent;
    unsigned occurring = 0;
    // Each symbol of the block is one of the literal/length code; the matches among them are
    // those of the distance-slot code.
    const std::uint64_t matches =
        symbols - std::accumulate(counts.code.begin(), counts.code.begin() + 256, std::uint64_t{0});
    std::uint64_t information_bits = information(counts.code, symbols, [&](std::size_t, unsigned bits) {
        sent.add(bits);
        occurring += bits != 0;
    });
    information_bits += information(counts.slot, matches, [&](std::size_t s, unsigned bits) {
        c.slot_len[s] = static_cast<std::uint8_t>(bits);
    });
    std::uint64_t bits = information_bits >> kFractionBits;
    for (unsigned j = 2; j < kPosSymbols; ++j) bits += std::uint64_t{counts.slot[j]} * slot_extra_bits(j);
    std::array<std::uint32_t, kLenSymbols> aux_freq = sent.freq();
    unsigned run_bits = sent.run_bits();
    if (occurring < 2) {
        literal_length_code(counts, c);
        bits += symbols;
        run_bits = tree_writer::count_length_symbols(c.code_len.data(), aux_freq.data());
    }
    c.single_slot = one_symbol(counts.slot);
    c.single_aux = one_symbol(aux_freq);
    limited_code_lengths(aux_freq.data(), kLenSymbols, c.aux_len.data());
    return bits + header_bits(c, aux_freq, run_bits);
}

struct Block {
    std::size_t first_step = 0;
    std::size_t end_step = 0;
    std::size_t first_byte = 0;  // in the segment
    Counts counts;
    BlockCode code;
    std::uint64_t bits = 0;
};

struct Plan {
    std::vector<Step> steps;
    std::vector<Block> blocks;
    std::uint64_t bits = 0;
};

// Chooses the block boundaries for `steps` among points kSplitStride or more steps apart: a
// range is cut in two where that costs least, as long as the two halves cost less than the
// whole, and then each half the same way.
class BlockPlanner {
public:
    explicit BlockPlanner(const std::vector<Step>& steps) : steps_(steps) {
        const std::size_t m = steps.size();
        stride_ = std::max(kSplitStride, (m + kMostSplitPoints - 1) / kMostSplitPoints);
        Counts running;
        for (std::size_t i = 0; i < m; ++i) {
            if (i % stride_ == 0) points_.push_back({i, running});
            running.add(steps[i]);
        }
        points_.push_back({m, running});
    }

    std::vector<std::size_t> boundaries() {
        std::vector<std::size_t> cuts;
        split(0, points_.size() - 1, cuts);
        cuts.push_back(steps_.size());
        return cuts;
    }

private:
    struct Point {
        std::size_t step;
        Counts before;
    };

    static constexpr std::uint64_t kTooLarge = std::numeric_limits<std::uint64_t>::max() / 4;

    // What a block of points a to b would take, estimated: see estimated_bits. A range's
    // halves look again at many of the blocks that their range looked at (a fifth to a quarter
    // of the estimates asked for on a system BIOS slice), so each estimate is kept.
    std::uint64_t cost(std::size_t a, std::size_t b) {
        const std::size_t symbols = points_[b].step - points_[a].step;
        if (symbols > kMostBlockSymbols) return kTooLarge;
        const auto [kept, fresh] = estimates_.try_emplace(a * points_.size() + b, 0);
        if (fresh) kept->second = estimated_bits(points_[b].before.minus(points_[a].before), symbols);
        return kept->second;
    }

    // The cut among points c = from, from + step, ... below `to` (all strictly between a and
    // b) that makes the two blocks cost least, and that cost; 0 for the cut when none is
    // cheaper than `best`.
    std::pair<std::size_t, std::uint64_t> cheapest_cut(std::size_t a, std::size_t b, std::size_t from, std::size_t to,
                                                       std::size_t step, std::uint64_t best) {
        std::size_t best_cut = 0;
        for (std::size_t c = from; c < to; c += step) {
            const std::uint64_t both = cost(a, c) + cost(c, b);
            if (both < best) {
                best = both;
                best_cut = c;
            }
        }
        return {best_cut, best};
    }

    // Appends, in order, the cuts that it chooses strictly between points a and b: the best
    // of every kCoarse-th point first, then the best of the points around it.
    void split(std::size_t a, std::size_t b, std::vector<std::size_t>& cuts) {
        if (b - a < 2) return;
        const std::uint64_t whole = cost(a, b);
        const std::size_t coarse = b - a > 4 * kCoarse ? kCoarse : 1;
        auto [cut, best] = cheapest_cut(a, b, a + coarse, b, coarse, kTooLarge * 2);
        if (coarse > 1 && cut != 0) {
            const std::size_t from = std::max(a + 1, cut - (coarse - 1));
            const std::size_t to = std::min(b, cut + coarse);
            const auto [fine, fine_cost] = cheapest_cut(a, b, from, to, 1, best);
            if (fine != 0) std::tie(cut, best) = std::pair{fine, fine_cost};
        }
        if (cut == 0 || best >= whole) {
            if (whole < kTooLarge) return;
            // A range too large for one block is cut anyway: in the middle if no cut makes
            // both halves small enough.
            if (cut == 0) cut = (a + b) / 2;
        }
        split(a, cut, cuts);
        cuts.push_back(points_[cut].step);
        split(cut, b, cuts);
    }

    static constexpr std::size_t kCoarse = 8;

    std::unordered_map<std::size_t, std::uint64_t> estimates_;  // by a * points + b
    const std::vector<Step>& steps_;
    std::size_t stride_ = kSplitStride;
    std::vector<Point> points_;
};

// Blocks and their codes for `steps`, and what they all take.
Plan plan_blocks(std::vector<Step> steps) {
    Plan plan;
    const std::vector<std::size_t> cuts = BlockPlanner(steps).boundaries();
    std::size_t byte = 0;
    std::size_t first = 0;
    for (const std::size_t end : cuts) {
        Block block;
        block.first_step = first;
        block.end_step = end;
        block.first_byte = byte;
        for (std::size_t i = first; i < end; ++i) {
            block.counts.add(steps[i]);
            byte += steps[i].length;
        }
        block.code = code_for(block.counts);
        block.bits = block_bits(block.counts, block.code, end - first);
        plan.bits += block.bits;
        plan.blocks.push_back(std::move(block));
        first = end;
    }
    plan.steps = std::move(steps);
    return plan;
}

// What a literal/length symbol and a distance slot (its extra bits included) cost in a block.
struct Prices {
    std::array<std::uint32_t, kCodeSymbols> code;
    std::array<std::uint32_t, kPosSymbols> slot;
};

// Prices in sixteenths of a bit.
constexpr unsigned kPriceBits = 4;

// What a symbol costs in a code made for these counts: its information content, -log2 of its
// share (a code's lengths come close to it, and the fractions steer the parse where lengths
// would tie); a symbol that does not occur as one that occurred half a time.
template <std::size_t N>
void price_code(const std::array<std::uint32_t, N>& freq, std::array<std::uint32_t, N>& price) {
    std::uint64_t total = 0;
    for (const std::uint32_t f : freq) total += f;
    const std::uint32_t log_total = log2_of(std::max<std::uint64_t>(total, 1));
    constexpr unsigned kDrop = kFractionBits - kPriceBits;
    for (std::size_t s = 0; s < N; ++s) {
        const std::uint32_t content =
            freq[s] != 0 ? log_total - log2_of(freq[s]) : log_total + (1u << kFractionBits);
        price[s] = (content + (1u << (kDrop - 1))) >> kDrop;
    }
}

// How a pass prices the symbols of a block: by their information content in the block's
// counts, or a quarter of the way from it to the lengths of the block's code (a symbol that
// does not occur as one bit longer than the longest).
enum class PriceModel { information, towards_code };

template <std::size_t N>
void lean_towards_lengths(std::array<std::uint32_t, N>& price, const std::array<std::uint8_t, N>& len) {
    const unsigned longest = *std::max_element(len.begin(), len.end());
    for (std::size_t s = 0; s < N; ++s) {
        const std::uint32_t bits = len[s] != 0 ? len[s] : longest + 1;
        price[s] = (3 * price[s] + (bits << kPriceBits)) / 4;
    }
}

Prices prices_for(const Block& block, PriceModel model) {
    Prices p;
    price_code(block.counts.code, p.code);
    price_code(block.counts.slot, p.slot);
    if (model == PriceModel::towards_code) {
        lean_towards_lengths(p.code, block.code.code_len);
        if (block.code.single_slot < 0) lean_towards_lengths(p.slot, block.code.slot_len);
    }
    for (unsigned j = 0; j < kPosSymbols; ++j) p.slot[j] += slot_extra_bits(j) << kPriceBits;
    return p;
}

// The longest match at each position, or a literal: the first parse, whose counts price the
// first shortest path.
std::vector<Step> greedy_steps(std::span<const std::uint8_t> segment, const MatchTable& matches) {
    std::vector<Step> steps;
    std::size_t i = 0;
    while (i < segment.size()) {
        const std::span<const Match> found = matches.at(i);
        const std::size_t left = segment.size() - i;
        if (!found.empty() && std::min<std::size_t>(found.back().length, left) >= kMinMatch) {
            const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(found.back().length, left));
            steps.push_back({length, found.back().distance});
            i += length;
        } else {
            steps.push_back({1, segment[i]});
            ++i;
        }
    }
    return steps;
}

// The cheapest steps through the segment at each position's block's prices (a block is taken
// to start where the plan before started it).
std::vector<Step> cheapest_steps(std::span<const std::uint8_t> segment, const MatchTable& matches, const Plan& before,
                                 PriceModel model) {
    const std::size_t n = segment.size();
    std::vector<Prices> prices;
    for (const Block& b : before.blocks) prices.push_back(prices_for(b, model));
    constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> cost(n + 1, kUnreached);
    std::vector<Step> via(n + 1);
    cost[0] = 0;
    std::size_t block = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (block + 1 < before.blocks.size() && before.blocks[block + 1].first_byte <= i) ++block;
        const Prices& p = prices[block];
        const std::uint32_t here = cost[i];
        const std::uint32_t literal = here + p.code[segment[i]];
        if (literal < cost[i + 1]) {
            cost[i + 1] = literal;
            via[i + 1] = {1, segment[i]};
        }
        const std::size_t left = n - i;
        unsigned shortest = kMinMatch;
        for (const Match& m : matches.at(i)) {
            const unsigned longest = static_cast<unsigned>(std::min<std::size_t>(m.length, left));
            if (longest < shortest) break;
            const std::uint32_t base = here + p.slot[distance_slot(m.distance - 1u)];
            std::uint32_t* const to = &cost[i];
            for (unsigned length = shortest; length <= longest; ++length) {
                const std::uint32_t total = base + p.code[length_symbol(length)];
                if (total < to[length]) {
                    to[length] = total;
                    via[i + length] = {static_cast<std::uint16_t>(length), m.distance};
                }
            }
            shortest = longest + 1;
        }
    }
    std::vector<Step> steps;
    for (std::size_t i = n; i > 0; i -= via[i].length) steps.push_back(via[i]);
    std::reverse(steps.begin(), steps.end());
    return steps;
}

// Passes from `start` under `model` while they shrink the output, `most` of them.
Plan passes_from(Plan start, std::span<const std::uint8_t> segment, const MatchTable& matches, PriceModel model,
                 unsigned most = kMostPasses) {
    for (unsigned pass = 0; pass < most; ++pass) {
        Plan next = plan_blocks(cheapest_steps(segment, matches, start, model));
        // Passes that went on after one that did not shrink the output gained 0.03 % on the
        // module set and took half as long again.
        if (next.bits >= start.bits) break;
        start = std::move(next);
    }
    return start;
}

// The blocks' codes are made again, each the one that makes its block smallest.
void take_smallest_codes(Plan& plan) {
    plan.bits = 0;
    for (Block& block : plan.blocks) {
        const std::size_t symbols = block.end_step - block.first_step;
        block.code = smallest_code_for(block.counts, symbols);
        block.bits = block_bits(block.counts, block.code, symbols);
        plan.bits += block.bits;
    }
}

// The passes settle where no parse under the prices of the plan before is smaller. A restart
// from there under prices that lean towards the codes' lengths, a pass taken whatever it gives
// and one more if that shrinks it, moves off to another plan, and the smaller of the two is
// kept. On the module set that saved 0.03 %; a restart that went on while the output shrank
// saved 0.006 % more for a third more instructions on some inputs (a VGA BIOS).
constexpr unsigned kRestartPasses = 1;

Plan optimise_segment(std::span<const std::uint8_t> segment, const MatchTable& matches) {
    Plan best = passes_from(plan_blocks(greedy_steps(segment, matches)), segment, matches, PriceModel::information);
    Plan restart = plan_blocks(cheapest_steps(segment, matches, best, PriceModel::towards_code));
    restart = passes_from(std::move(restart), segment, matches, PriceModel::towards_code, kRestartPasses);
    if (restart.bits < best.bits) best = std::move(restart);
    take_smallest_codes(best);
    return best;
}

void write_block(BitWriter& out, const Block& block, const std::vector<Step>& steps) {
    const BlockCode& c = block.code;
    write_header(out, c, block.end_step - block.first_step);
    for (std::size_t i = block.first_step; i < block.end_step; ++i) {
        const Step s = steps[i];
        if (s.length == 1) {
            out(c.code_len[s.value], c.code_word[s.value]);
            continue;
        }
        const unsigned symbol = length_symbol(s.length);
        out(c.code_len[symbol], c.code_word[symbol]);
        const unsigned distance_code = s.value - 1u;
        const unsigned slot = distance_slot(distance_code);
        out(c.slot_len[slot], c.slot_word[slot]);
        if (slot > 1) out(slot - 1, distance_code & ((1u << (slot - 1)) - 1));
    }
}

}  // namespace

OptimalEncoding encode_optimal(std::span<const std::uint8_t> input) {
    OptimalEncoding encoding;
    BitWriter out;
    MatchFinder finder(input);
    for (std::size_t begin = 0; begin < input.size(); begin += kSegment) {
        const std::size_t end = std::min(input.size(), begin + kSegment);
        const MatchTable matches = finder.find(begin, end);
        const Plan plan = optimise_segment(input.subspan(begin, end - begin), matches);
        for (const Block& block : plan.blocks) {
            write_block(out, block, plan.steps);
            encoding.block_symbols.push_back(static_cast<std::uint32_t>(block.end_step - block.first_step));
        }
    }
    encoding.data = out.finish();
    return encoding;
}

}  // namespace pakex::lzh
