// The match search of large inputs on several threads; the matches are always those the
// one-thread search of match_finder.cpp finds.
#include "threaded_match_search.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "encoder_state.h"
#include "match_tree.h"
#include "pakex/processors.h"

namespace pakex::lzh {

namespace {

using namespace match_tree;

// ---- Large inputs: the matches searched on several threads ----
//
// What the tree finds after each insertion depends only on its state and the input after it:
// the parse feeds back only through the clamps of match_len to bytes_ahead, which cannot bite
// more than 256 bytes before the end of the input. So the input up to a slide well before the
// end is cut at slides into shares, and each share is searched on its own thread by a fresh
// tree started some way before it; that tree usually reaches, by the start of the share, the
// state that the tree run from the start has there, up to the numbering of inner nodes (which
// only picks hash chains). Each warm-up state is checked against the end state of the share
// before it, in order, and a share whose warm-up missed is searched again from that exact
// state; so the matches are always those the single thread would find. The parse, the block
// encoder, the reads with their CRC and the progress dots stay on the calling thread, in order.

// What one insertion found: match_len in the high half, match_pos in the low.
using Found = std::uint32_t;

void load_registers(Tree& t, const MatcherState& s) {
    t.free_node = s.free_node;
    t.window_pos = s.window_pos;
    t.match_len = s.match_len;
    t.match_pos = s.match_pos;
    t.bytes_ahead = s.bytes_ahead;
}

// A tree over input held in memory, where the byte at each offset is at that offset: the
// slides take their bytes from there as read_block_crc would have read them.
struct MemoryTree : Tree {
    const std::uint8_t* const in;
    std::size_t pos = 0;  // offset of the string at window_pos

    MemoryTree(MatcherState& s, const std::uint8_t* input)
        : Tree(s), in(input) {}

    void start(std::size_t from) {
        init();
        std::memcpy(text + kDictSize, in + from, kFirstFill);
        bytes_ahead = static_cast<int>(kFirstFill);
        match_len = 0;
        window_pos = kDictSize;
        pos = from;
        insert_position();
    }

    PAKEX_INLINE void advance() {
        --bytes_ahead;
        ++window_pos;
        ++pos;
        if (__builtin_expect(window_pos == kLeafEnd, 0)) {
            std::memmove(text, text + kDictSize, kFirstFill);
            std::memcpy(text + kFirstFill, in + pos + kMaxMatch, kDictSize);
            bytes_ahead += static_cast<int>(kDictSize);
            window_pos = kDictSize;
        }
        delete_position();
        insert_position();
    }

    PAKEX_INLINE Found found() const { return static_cast<Found>(match_len) << 16 | match_pos; }

    // Records what each insertion finds up to the one of position end - 1.
    void record_until(std::size_t end, Found* out) {
        while (pos + 1 < end) {
            advance();
            out[pos] = found();
        }
    }
};

struct Share {
    std::size_t from = 0;   // where its tree starts
    std::size_t begin = 0;  // its positions: begin to end - 1
    std::size_t end = 0;
    std::unique_ptr<MatcherState> work;   // at the end: the state after position end - 1
    std::unique_ptr<MatcherState> start;  // the warm-up state after position begin - 1
    // The state after position check_at - 1, a warm-up's length into the share: a share whose
    // warm-up missed is searched again only until it is in that state too, as it mostly is.
    std::size_t check_at = SIZE_MAX;
    std::unique_ptr<MatcherState> check;
    std::thread thread;
    bool searched_alone = false;  // by its own thread, from its own warm-up
};

void search_share(Share& sh, const std::uint8_t* in, Found* out, const std::atomic<bool>& stop) {
    MemoryTree t(*sh.work, in);
    t.start(sh.from);
    if (sh.from == sh.begin) {
        out[t.pos] = t.found();
    } else {
        while (t.pos + 1 < sh.begin) {
            if ((t.pos & (kDictSize - 1u)) == 0 && stop.load(std::memory_order_relaxed)) return;
            t.advance();
        }
        save_registers(t, *sh.work);
        *sh.start = *sh.work;
    }
    while (t.pos + 1 < sh.end) {
        if (((t.pos + 1) & (kDictSize - 1u)) == 0) {
            if (stop.load(std::memory_order_relaxed)) return;
            if (t.pos + 1 == sh.check_at) {
                save_registers(t, *sh.work);
                *sh.check = *sh.work;
            }
        }
        t.advance();
        out[t.pos] = t.found();
    }
    save_registers(t, *sh.work);
}

// Whether two trees at the same position will find the same matches from here on, whatever
// the numbers of their inner nodes. Those numbers only name nodes: they pick hash chains (and
// child_of finds the one child of a node for a byte whatever else its chain holds), they are
// taken from the free list (every field of a node is set anew when it is taken, so the order
// of the list does not matter, only its length), and they add up in `sole` (an XOR of the
// children's numbers, so it names the same child in both as long as it is that XOR in both).
// Everything else must be equal: the window from the ring on (what lies below is overwritten
// by the next slide before it is read), the registers, the shape of the tree with the edge
// bytes of its hash chains, depths, positions with their flags, child counters, and the
// leaves with their parents and forwarding links. A false "no" only costs a search again.
class SameFuture {
public:
    bool operator()(const MatcherState& a, const MatcherState& b) {
        if (a.window_pos != b.window_pos || a.match_len != b.match_len || a.match_pos != b.match_pos ||
            a.bytes_ahead != b.bytes_ahead)
            return false;
        if (std::memcmp(a.text_window.data() + kDictSize, b.text_window.data() + kDictSize,
                        a.text_window.size() - kDictSize) != 0)
            return false;
        a_ = &a;
        b_ = &b;
        b_to_a_.assign(kDictSize, 0);
        a_to_b_.assign(kDictSize, 0);
        sole_a_.assign(kTreeNodes, 0);
        sole_b_.assign(kTreeNodes, 0);
        bytes_seen_.assign(kTreeNodes * 4, 0);
        mapped_.clear();
        // Every node in the tree has a leaf below it, so going up from the leaves reaches them
        // all; each is linked to its parent once.
        for (unsigned p = kDictSize; p < kLeafEnd; ++p) {
            const unsigned pa = a.nodes[p].parent;
            const unsigned pb = b.nodes[p].parent;
            if ((pa == 0) != (pb == 0)) return false;
            if (pa == 0) {
                if (a.nodes[p].next != b.nodes[p].next) return false;
                continue;
            }
            if (!link(p, p)) return false;
        }
        for (std::size_t i = 0; i < mapped_.size(); ++i) {
            const unsigned nb = mapped_[i];
            if (!link(b_to_a_[nb], nb)) return false;
        }
        for (const unsigned nb : mapped_) {
            const unsigned na = b_to_a_[nb];
            if (a.nodes[na].sole != sole_a_[na] || b.nodes[nb].sole != sole_b_[nb]) return false;
        }
        // Then the free lists are as long as each other too.
        return free_list_length(a) == free_list_length(b);
    }

private:
    static bool is_inner(unsigned n) { return n != kNil && n < kDictSize; }

    static unsigned free_list_length(const MatcherState& s) {
        unsigned n = 0;
        for (unsigned f = s.free_node; f != 0 && n <= kInnerNodes; f = s.nodes[f].next) ++n;
        return n;
    }

    // The byte for which child_of(parent, c) finds c: the one whose chain c is in. -1 when
    // there is none.
    static int edge_byte(const MatcherState& s, unsigned parent, unsigned c, unsigned guess) {
        unsigned x = c;
        for (unsigned steps = 0; s.nodes[x].prev < kHeadBase; ++steps) {
            if (steps > kTreeNodes) return -1;
            x = s.nodes[x].prev;
        }
        const unsigned h = s.nodes[x].prev - kHeadBase;
        if (hash_head(parent, guess) == h) return static_cast<int>(guess);
        for (unsigned byte = 0; byte < 256; ++byte)
            if (hash_head(parent, byte) == h) return static_cast<int>(byte);
        return -1;
    }

    // ca in a and cb in b stand at the same place; so must their parents.
    bool link(unsigned ca, unsigned cb) {
        const MatcherState& a = *a_;
        const MatcherState& b = *b_;
        const unsigned pa = a.nodes[ca].parent;
        const unsigned pb = b.nodes[cb].parent;
        const bool root = pb >= kRootBase && pb < kTreeNodes;
        if (root ? pa != pb : !(is_inner(pa) && is_inner(pb))) return false;
        // The byte the text has there: right unless the tree has gone astray.
        unsigned p = a.nodes[ca].position & kPositionMask;
        if (p >= a.window_pos) p -= kDictSize;
        const unsigned guess = a.text_window[p + depth_limit(a.nodes[pa].depth)];
        const int ea = edge_byte(a, pa, ca, guess);
        const int eb = edge_byte(b, pb, cb, guess);
        if (ea < 0 || ea != eb) return false;
        std::uint64_t& seen = bytes_seen_[pb * 4 + static_cast<unsigned>(eb) / 64];
        const std::uint64_t bit = std::uint64_t{1} << (static_cast<unsigned>(eb) % 64);
        if (seen & bit) return false;  // two children of one node in one chain
        seen |= bit;
        sole_a_[pa] = static_cast<std::uint16_t>(sole_a_[pa] ^ ca);
        sole_b_[pb] = static_cast<std::uint16_t>(sole_b_[pb] ^ cb);
        if (root) return true;
        if (b_to_a_[pb] != 0) return b_to_a_[pb] == pa;
        if (a_to_b_[pa] != 0) return false;
        const TreeNode& na = a.nodes[pa];
        const TreeNode& nb = b.nodes[pb];
        if (na.depth != nb.depth || na.position != nb.position || na.children != nb.children) return false;
        b_to_a_[pb] = static_cast<std::uint16_t>(pa);
        a_to_b_[pa] = static_cast<std::uint16_t>(pb);
        mapped_.push_back(static_cast<std::uint16_t>(pb));
        return true;
    }

    const MatcherState* a_ = nullptr;
    const MatcherState* b_ = nullptr;
    std::vector<std::uint16_t> b_to_a_;
    std::vector<std::uint16_t> a_to_b_;
    std::vector<std::uint16_t> sole_a_;
    std::vector<std::uint16_t> sole_b_;
    std::vector<std::uint64_t> bytes_seen_;  // per node of b, the edge bytes of its children
    std::vector<std::uint16_t> mapped_;      // b's inner nodes reached so far
};

// All of a member's input, read up front by the reads the single thread would make (the first
// fill, then one at each slide while the parse still reaches it). Each read is counted into
// original_size and the CRC only when the parse comes to it, as on one thread: the
// stored-fallback rule holds the packed bytes against the input read so far, and a fallback
// leaves both covering just what the single thread would have read.
struct ReadAhead {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> slide_got;  // bytes read at each slide
    std::vector<std::size_t> slide_at;   // where in `bytes` they went
    std::size_t fill = 0;                // bytes of the first fill
    // Bytes before here sit at their own offsets in `bytes`: no read before them came short.
    std::size_t straight = 0;

    void read(EncoderState& es) {
        fill = es.source_stream.read(bytes.data(), kFirstFill);
        std::size_t total = fill;
        bool short_read = fill < kFirstFill;
        straight = fill;
        // The slide at position `at` happens when the parse gets there, and it gets as far as
        // the bytes read before.
        for (std::size_t at = kDictSize; at <= total; at += kDictSize) {
            if (bytes.size() < total + kDictSize) bytes.resize(2 * bytes.size());
            const std::size_t got = es.source_stream.read(bytes.data() + total, kDictSize);
            slide_at.push_back(total);
            slide_got.push_back(got);
            total += got;
            if (!short_read) straight = total;
            short_read = short_read || got < kDictSize;
        }
    }
};

// The parse over the recorded matches up to `tail`, a slide; from there the tree itself, put
// into EncoderState from the last share's end state, runs as on one thread.
struct SharedMatchFinder : Tree {
    Codec& codec;
    EncoderState& es;
    const ReadAhead& input;
    const std::uint8_t* const in;
    std::vector<Share>& shares;
    const Found* const found;
    const std::size_t tail;
    std::size_t pos = 0;  // offset of the string at window_pos
    std::size_t slides = 0;
    std::size_t next_share_at = 0;
    unsigned next_share = 0;
    SameFuture same_future;

    SharedMatchFinder(Codec& c, EncoderState& state, const ReadAhead& ra, std::vector<Share>& sh,
                      const Found* f, std::size_t tail_from)
        : Tree(state.matcher), codec(c), es(state),
          input(ra), in(ra.bytes.data()), shares(sh), found(f), tail(tail_from) {}

    // Makes the next share's matches final: its thread done, and its warm-up checked against the
    // true state before it, or the share searched again from that state.
    __attribute__((noinline)) void take_share() {
        Share& sh = shares[next_share];
        if (sh.thread.joinable()) sh.thread.join();
        if (next_share == 0) {
            if (!sh.searched_alone) {
                MemoryTree t(*sh.work, in);
                t.start(0);
                found_at(0) = t.found();
                t.record_until(sh.end, &found_at(0));
                save_registers(t, *sh.work);
            }
        } else if (!sh.searched_alone || !same_future(*shares[next_share - 1].work, *sh.start)) {
            // Searched again in the warm-up's memory, which is no longer needed.
            *sh.start = *shares[next_share - 1].work;
            MemoryTree t(*sh.start, in);
            load_registers(t, *sh.start);
            t.pos = sh.begin - 1;
            bool caught_up = false;
            if (sh.searched_alone && sh.check_at < sh.end) {
                t.record_until(sh.check_at, &found_at(0));
                save_registers(t, *sh.start);
                caught_up = same_future(*sh.start, *sh.check);
            }
            if (caught_up) {
                ++es.parallel_report.caught_up;
            } else {
                t.record_until(sh.end, &found_at(0));
                save_registers(t, *sh.start);
                std::swap(sh.start, sh.work);
            }
            if (sh.searched_alone) ++es.parallel_report.redone;
        }
        ++next_share;
        next_share_at = next_share < shares.size() ? shares[next_share].begin : SIZE_MAX;
    }

    Found& found_at(std::size_t p) { return const_cast<Found*>(found)[p]; }

    __attribute__((noinline)) void slide(bool show_progress) {
        const std::size_t got = input.slide_got[slides];
        if (pos >= tail) {
            if (pos == tail) take_exact_state();
            std::memmove(text, text + kDictSize, kFirstFill);
            std::memcpy(text + kFirstFill, in + input.slide_at[slides], got);
        }
        codec.count_block_crc(in + input.slide_at[slides], got);
        ++slides;
        bytes_ahead += static_cast<int>(got);
        window_pos = kDictSize;
        if (show_progress) codec.diagnostics->remark(".");
    }

    // The last share's end state is the tree after position tail - 1, the match and the
    // position already being the recorded ones.
    void take_exact_state() {
        const MatcherState& s = *shares.back().work;
        es.matcher = s;  // the arrays this tree works on
        free_node = s.free_node;
        assert(match_len == s.match_len && match_pos == s.match_pos);
    }

    PAKEX_INLINE void advance_position(bool show_progress) {
        --bytes_ahead;
        ++window_pos;
        ++pos;
        if (__builtin_expect(window_pos == kLeafEnd, 0)) slide(show_progress);
        if (pos < tail) {
            if (__builtin_expect(pos == next_share_at, 0)) take_share();
            const Found f = found[pos];
            match_len = static_cast<int>(f >> 16);
            match_pos = f & 0xFFFFu;
            return;
        }
        delete_position();
        insert_position();
    }

    // Inside the recorded part only the match of the last position passed counts, unless a
    // slide or a share comes on the way.
    PAKEX_INLINE void advance_positions(int n, bool show_progress) {
        const std::size_t to = pos + static_cast<unsigned>(n);
        if (__builtin_expect(to < tail && to < next_share_at && window_pos + static_cast<unsigned>(n) < kLeafEnd, 1)) {
            bytes_ahead -= n;
            window_pos += static_cast<unsigned>(n);
            pos = to;
            const Found f = found[pos];
            match_len = static_cast<int>(f >> 16);
            match_pos = f & 0xFFFFu;
            return;
        }
        for (int i = 0; i < n; ++i) advance_position(show_progress);
    }

    PAKEX_INLINE std::uint8_t literal() const { return pos <= tail ? in[pos - 1] : text[window_pos - 1u]; }

    void run(bool show_progress) {
        codec.count_block_crc(in, input.fill);
        bytes_ahead = static_cast<int>(input.fill);
        match_len = 0;
        window_pos = kDictSize;
        if (tail > 0) {
            take_share();
            match_len = static_cast<int>(found[0] >> 16);
            match_pos = found[0] & 0xFFFFu;
        } else {
            init();
            std::memcpy(text + kDictSize, in, input.fill);
            insert_position();
        }
        parse(*this, show_progress);
        // A store fallback can end the parse before the tail. The window is then made what
        // the single thread would leave, since the next member may read its stale bytes.
        if (pos < tail) {
            if (slides == 0)
                std::memcpy(text + kDictSize, in, input.fill);
            else
                std::memcpy(text, in + (slides - 1) * kDictSize, kWindowBytes);
        }
        // Left for inspection; the next member starts afresh from init().
        save_registers(*this, es.matcher);
    }
};

// Joins every thread still running when the member ends, early (store fallback) or by an
// exception; they stop at their next slide.
struct JoinShares {
    std::vector<Share>& shares;
    std::atomic<bool>& stop;
    ~JoinShares() {
        stop.store(true, std::memory_order_relaxed);
        for (Share& sh : shares)
            if (sh.thread.joinable()) sh.thread.join();
    }
};

// The parse waits for the first share and then runs about this many times as fast as a search
// (some 9 against 70 ns a byte on 5 MB of code and text with 15 threads busy; 5 and 6 left the
// parse waiting for the last shares). So the first share is kept short, for the parse to start
// early, and each later one is as long as can be searched, warm-up and all, in the time the
// parse takes to come to it.
constexpr std::size_t kParseSpeedUp = 8;

// The starts of the shares cut from 0 to `tail` when the first is `first` bytes long, at most
// `count` of them, then where the last ends: short of `tail` when they do not reach it.
std::vector<std::size_t> share_bounds(std::size_t first, std::size_t count, std::size_t tail, std::size_t warm_up,
                                      std::size_t min_share) {
    std::vector<std::size_t> bounds;
    std::size_t at = 0;
    while (at < tail && bounds.size() < count) {
        bounds.push_back(at);
        std::size_t length = first;
        if (at > 0) {
            const std::size_t in_time = first + at / kParseSpeedUp;
            length = std::max(min_share, in_time > warm_up ? in_time - warm_up : 0);
        }
        at += (length + kDictSize - 1) / kDictSize * kDictSize;
    }
    bounds.push_back(std::min(at, tail));
    return bounds;
}

// The cut with the shortest first share (in slides, from min_share on) that reaches `tail` in
// at most `count` shares.
std::vector<std::size_t> lay_out(std::size_t count, std::size_t tail, std::size_t warm_up, std::size_t min_share) {
    std::size_t low = std::min(tail, (min_share + kDictSize - 1) / kDictSize * kDictSize);
    std::size_t high = tail;  // one share always reaches
    while (low < high) {
        const std::size_t mid = (low + high) / 2 / kDictSize * kDictSize;
        if (mid >= low && share_bounds(mid, count, tail, warm_up, min_share).back() >= tail)
            high = mid;
        else
            low = mid + kDictSize;
    }
    return share_bounds(high, count, tail, warm_up, min_share);
}

// The first position where the tree's own run takes over: a slide so far before the end of
// the straight part that no clamp can bite before it (bytes_ahead stays above kMaxMatch) and
// the shares' slides read only bytes at their own offsets.
std::size_t tail_for(std::size_t straight) {
    if (straight < kDictSize + kFirstFill) return 0;
    return (straight - kDictSize - kFirstFill) / kDictSize * kDictSize;
}

}  // namespace

// The threads the search of a large input may use.
unsigned planned_threads(const ParallelMatching& cfg) {
    const unsigned processors = cfg.processors != 0 ? cfg.processors : platform::usable_processors();
    return std::max(1u, std::min(cfg.max_threads, processors));
}

// False, having read nothing, when the memory for it cannot be had.
bool encode_shared(Codec& codec, EncoderState& es, std::size_t expected, unsigned threads, bool show_progress) {
    const ParallelMatching& cfg = es.parallel;
    const std::size_t warm_up = (cfg.warm_up + kDictSize - 1) / kDictSize * kDictSize;
    const std::size_t min_share = std::max<std::size_t>(cfg.min_share, kDictSize);
    const std::size_t expected_tail = tail_for(expected);
    std::vector<std::size_t> bounds = lay_out(threads, expected_tail, warm_up, min_share);
    const std::size_t count = bounds.size() - 1;
    ReadAhead input;
    std::unique_ptr<Found[]> found;
    std::vector<Share> shares(count);
    try {
        input.bytes.resize(expected + kFirstFill + kDictSize);
        found.reset(new Found[expected_tail]);
        for (std::size_t i = 0; i < count; ++i) {
            shares[i].work = std::make_unique<MatcherState>();
            if (i > 0) {
                shares[i].start = std::make_unique<MatcherState>();
                shares[i].check = std::make_unique<MatcherState>();
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    input.read(es);
    // Past what was expected (the file grew) is left to the tail.
    std::size_t tail = std::min(expected_tail, tail_for(input.straight));
    if (tail != expected_tail) bounds = lay_out(count, tail, warm_up, min_share);
    shares.resize(tail > 0 ? bounds.size() - 1 : 0);
    for (std::size_t i = 0; i < shares.size(); ++i) {
        Share& sh = shares[i];
        sh.begin = bounds[i];
        sh.end = bounds[i + 1];
        sh.from = sh.begin > warm_up ? sh.begin - warm_up : 0;
        if (i > 0 && sh.begin + warm_up < sh.end) sh.check_at = sh.begin + warm_up;
    }
    if (shares.empty()) tail = 0;
    es.parallel_report.shares = static_cast<unsigned>(shares.size());
    es.parallel_report.redone = 0;
    std::atomic<bool> stop{false};
    JoinShares join{shares, stop};
    for (Share& sh : shares) {
        // A share whose thread cannot be had is searched when the parse comes to it.
        if (!cfg.start_threads) continue;
        try {
            sh.thread = std::thread(search_share, std::ref(sh), input.bytes.data(), found.get(), std::cref(stop));
            sh.searched_alone = true;
        } catch (const std::system_error&) {
            sh.searched_alone = false;
        }
    }
    SharedMatchFinder mf(codec, es, input, shares, found.get(), tail);
    start_block_encoder(codec);
    mf.run(show_progress);
    return true;
}

#undef PAKEX_INLINE

}  // namespace pakex::lzh
