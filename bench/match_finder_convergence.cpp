// Experiment: does a match finder started fresh W bytes before a window slide reach, at the
// slide, the same state (up to the numbering of inner nodes) as the one that has run from the
// start of the input? If it does often enough, chunks of a large input could be matched in
// parallel and checked afterwards.
//
// The match finder here is a copy of the one in src/lzh/match_finder.cpp with the parse, the
// block encoder and the CRC taken out, reading from memory. Only positions far from the end of
// the input are looked at, where the parse cannot clamp match_len, so the parse does not change
// what the tree does.
//
//   match-finder-convergence INPUT [STEP_KB [v]]     (v: one line per offset)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lzh/encoder_state.h"

using namespace pakex;
using namespace pakex::lzh;

namespace {

// Clears the pending flag from a stored node position and keeps the window position beneath it.
constexpr unsigned kPositionMask = static_cast<unsigned>(~PENDING_FLAG & 0xFFFF);

// The whole state of one matcher. The tree links are array indices, not pointers, so a plain copy
// is a working snapshot and assigning State{} is a full reset.
struct State {
    std::array<std::uint8_t, kWindowBytes + kWindowSlack> text{};
    std::array<TreeNode, kTreeNodes> node{};
    std::array<std::uint16_t, kHashHeads> heads{};
    unsigned free_node = 0;
    unsigned window_pos = 0;
    int match_len = 0;
    unsigned match_pos = 0;
    int bytes_ahead = 0;
    std::size_t offset = 0;    // input offset of window_pos
    std::size_t read_pos = 0;  // input offset of the next byte to read
};

// Works on a State it does not own: text, node and heads point into the arrays of that State,
// which has to stay where it is while the Finder is used. start_at comes first, then run_through
// as often as wanted, with rising offsets.
struct Finder {
    State& s;
    const std::vector<std::uint8_t>& in;
    std::uint8_t* text;
    TreeNode* node;
    std::uint16_t* heads;

    Finder(State& st, const std::vector<std::uint8_t>& input)
        : s(st), in(input), text(st.text.data()), node(st.node.data()), heads(st.heads.data()) {}

    void init() {
        // Roots have one byte of depth and a position without the pending flag, so the upward
        // walks that follow the flag stop at a root at the latest.
        for (unsigned r = kRootBase; r < kTreeNodes; ++r) {
            node[r].depth = 1;
            node[r].position = 0;
        }
        // A leaf has the number of the window position its string starts at. Parent 0 means that
        // it is not in the tree.
        for (unsigned p = DICT_SIZE; p < kLeafEnd; ++p) {
            node[p].parent = 0;
            node[p].depth = 0;
            node[p].position = static_cast<std::uint16_t>(p);
        }
        // The unused inner nodes form a list through next, from 1 to kInnerNodes, and 0 ends it.
        // Node 0 is never handed out, so 0 can stand for "none" in all links.
        s.free_node = 1;
        for (unsigned i = 1; i < kInnerNodes; ++i) node[i].next = static_cast<std::uint16_t>(i + 1);
        node[kInnerNodes].next = 0;
        std::memset(heads, 0, kHashHeads * sizeof(std::uint16_t));
    }

    // Copies at most what is left of the input, so the result falls below n near the end and is 0
    // after it.
    std::size_t read(std::uint8_t* to, std::size_t n) {
        const std::size_t got = std::min(n, in.size() - s.read_pos);
        std::memcpy(to, in.data() + s.read_pos, got);
        s.read_pos += got;
        return got;
    }

    // A prev of kHeadBase or more names a hash head instead of a node. Through this function, the
    // first entry of a chain can be replaced or unlinked like any other.
    std::uint16_t& next_of(unsigned x) { return x >= kHeadBase ? heads[x - kHeadBase] : node[x].next; }

    // Finds the child of q under byte b, or 0. A chain may mix children of several parents and
    // only the parent is compared, so different bytes of one parent must hash to different chains.
    unsigned child_of(unsigned q, unsigned b) {
        unsigned r = heads[hash_head(q, b)];
        // Node 0 ends every chain. Giving it the wanted parent makes the search stop there without
        // a separate test for the end.
        node[0].parent = static_cast<std::uint16_t>(q);
        while (node[r].parent != q) r = node[r].next;
        return r;
    }

    // Puts r at the front of its chain. On an empty chain, first is 0 and the write to
    // node[0].prev does no harm.
    void add_child(unsigned q, unsigned b, unsigned r) {
        const unsigned h = hash_head(q, b);
        const unsigned first = heads[h];
        node[first].prev = static_cast<std::uint16_t>(r);
        heads[h] = static_cast<std::uint16_t>(r);
        TreeNode& n = node[r];
        n.next = static_cast<std::uint16_t>(first);
        n.prev = static_cast<std::uint16_t>(h + kHeadBase);
        n.parent = static_cast<std::uint16_t>(q);
        ++node[q].children;
        // sole is the XOR of all child numbers, so the last child can be read from it without a
        // search: children 5 and 9 give 12, and taking out 5 leaves 9.
        node[q].sole = static_cast<std::uint16_t>(node[q].sole ^ r);
    }

    // Gives `to` the chain links and the parent of `from`. The parent's child count stays the same
    // and only its XOR changes. The fields of `from` are left stale, and each caller sets them
    // afterwards.
    void take_place(unsigned to, unsigned from) {
        const unsigned before = node[from].prev;
        const unsigned after = node[from].next;
        node[to].next = static_cast<std::uint16_t>(after);
        node[to].prev = static_cast<std::uint16_t>(before);
        next_of(before) = static_cast<std::uint16_t>(to);
        node[after].prev = static_cast<std::uint16_t>(to);
        const unsigned parent = node[from].parent;
        node[to].parent = static_cast<std::uint16_t>(parent);
        node[parent].sole = static_cast<std::uint16_t>(node[parent].sole ^ from ^ to);
    }

    // Takes r out of its chain only; parent, children and sole are left to the caller.
    void unlink(unsigned r) {
        const unsigned before = node[r].prev;
        const unsigned after = node[r].next;
        next_of(before) = static_cast<std::uint16_t>(after);
        node[after].prev = static_cast<std::uint16_t>(before);
    }

    // Puts a new inner node where the new string leaves the edge to `old`. With match_len 3,
    // strings abcX and abcY get a node of depth 3 with the edges X and Y. The free list must hold
    // a node here.
    void split_node(unsigned old) {
        const unsigned fresh = s.free_node;
        s.free_node = node[fresh].next;
        node[fresh].children = 0;
        node[fresh].sole = 0;
        // This has to come before old is added as a child, because add_child overwrites the links
        // that take_place reads.
        take_place(fresh, old);
        const unsigned len = static_cast<unsigned>(s.match_len);
        node[fresh].depth = static_cast<std::uint8_t>(len);
        node[fresh].position = static_cast<std::uint16_t>(s.window_pos);
        add_child(fresh, text[s.match_pos + len], old);
        add_child(fresh, text[s.window_pos + len], s.window_pos);
    }

    // Returns the first differing index, or some value of at least limit if there is none below
    // it. From 2 with limit 4 and a difference at byte 6, the result is 6, so callers may only
    // test it against limit. Up to 7 bytes past limit are read from both strings.
    static unsigned mismatch(const std::uint8_t* a, const std::uint8_t* b, unsigned from, unsigned limit) {
        unsigned m = from;
        while (m < limit) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a + m, 8);
            std::memcpy(&y, b + m, 8);
            const std::uint64_t diff = x ^ y;
            // On a little-endian machine the lowest set bit lies in the first differing byte: bit
            // 19 gives 19 >> 3 = 2.
            if (diff != 0) return m + (static_cast<unsigned>(__builtin_ctzll(diff)) >> 3);
            m += 8;
        }
        return m;
    }

    // Inserts the string at window_pos and leaves its longest match in match_len and match_pos.
    // The values from the previous position are input too, so positions must be inserted one after
    // another.
    void insert_position() {
        const unsigned wp = s.window_pos;
        unsigned len = static_cast<unsigned>(s.match_len);
        unsigned q;
        unsigned r;
        // If the previous string matched 10 bytes, this one shares at least 9 with the string
        // after that match, so the descent can start from that leaf instead of the root.
        if (s.match_len >= 4) {
            --len;
            // OR with DICT_SIZE turns the position into its leaf number, even if it lies in the
            // lower half. A leaf that was replaced has parent 0, and its next leads to the newer
            // leaf with the same string.
            r = (s.match_pos + 1u) | DICT_SIZE;
            while (node[r].parent == 0) r = node[r].next;
            q = node[r].parent;
            // Climbs until q is shallower than the known match; r is then the child of q from
            // which comparing goes on.
            while (node[q].depth >= len) {
                r = q;
                q = node[q].parent;
            }
            // The shortcut skips the nodes above q, so their positions are refreshed lazily.
            // Flagged nodes take wp and lose the flag, and the first unflagged inner node takes wp
            // with the flag set, which leaves the nodes above it for a later update.
            unsigned t = q;
            while (node[t].position & PENDING_FLAG) {
                node[t].position = static_cast<std::uint16_t>(wp);
                t = node[t].parent;
            }
            if (t < DICT_SIZE) node[t].position = static_cast<std::uint16_t>(wp | PENDING_FLAG);
        } else {
            q = kRootBase + text[wp];
            const unsigned b = text[wp + 1];
            r = child_of(q, b);
            // No earlier string in the tree starts with these two bytes, so the new leaf hangs
            // directly from the root.
            if (r == 0) {
                add_child(q, b, wp);
                s.match_len = 1;
                return;
            }
            len = 2;
        }
        const std::uint8_t* const current = text + wp;
        for (;;) {
            const unsigned limit = depth_limit(node[r].depth);
            unsigned mp = node[r].position & kPositionMask;
            // A position at or above wp belongs to the previous round of the ring, and its bytes
            // now lie DICT_SIZE lower. With wp = DICT_SIZE + 10, a stored DICT_SIZE + 50 means
            // text at 50.
            if (mp >= wp) mp -= DICT_SIZE;
            const unsigned m = mismatch(current, text + mp, len, limit);
            if (m < limit) {
                s.match_len = static_cast<int>(m);
                s.match_pos = mp;
                split_node(r);
                return;
            }
            if (len < limit) len = limit;
            if (len >= MAX_MATCH) {
                s.match_pos = mp;
                break;
            }
            // The new string passes through this node, so the node now points at the most recent
            // text. This also clears a pending flag.
            node[r].position = static_cast<std::uint16_t>(wp);
            q = r;
            const unsigned b = current[len];
            r = child_of(q, b);
            if (r == 0) {
                s.match_len = static_cast<int>(len);
                s.match_pos = mp;
                add_child(q, b, wp);
                return;
            }
            ++len;
        }
        // The strings agree over the full length, so the new leaf replaces the old one. The old
        // leaf keeps a forwarding link in next, which the shortcut above follows; it is written
        // last because take_place still needs the old links.
        s.match_len = static_cast<int>(len);
        take_place(wp, r);
        node[r].parent = 0;
        node[r].next = static_cast<std::uint16_t>(wp);
    }

    // Removes the string that used this leaf number one ring length ago. Parent 0 means a newer
    // equal string has already taken its place.
    void delete_position() {
        const unsigned wp = s.window_pos;
        const unsigned r = node[wp].parent;
        if (r == 0) return;
        unlink(wp);
        node[wp].parent = 0;
        // Roots are never removed, so their child count and XOR are not kept up on deletion and
        // mean nothing.
        if (r >= kRootBase) return;
        node[r].sole = static_cast<std::uint16_t>(node[r].sole ^ wp);
        if (--node[r].children > 1) return;
        remove_inner_node(r);
    }

    // Dissolves an inner node that is down to one child and passes its position upwards first, so
    // that its ancestors do not go on pointing at text that has left the window.
    void remove_inner_node(unsigned r) {
        const unsigned wp = s.window_pos;
        unsigned t = node[r].position & kPositionMask;
        if (t >= wp) t -= DICT_SIZE;
        unsigned sv = t;
        unsigned q = node[r].parent;
        unsigned u;
        // With the ring offset taken off, a larger value is the newer one. Each flagged ancestor
        // keeps the newer of its own and the carried position and loses its flag; OR with
        // DICT_SIZE restores the stored form.
        while ((u = node[q].position) & PENDING_FLAG) {
            u &= kPositionMask;
            if (u >= wp) u -= DICT_SIZE;
            if (u > sv) sv = u;
            node[q].position = static_cast<std::uint16_t>(sv | DICT_SIZE);
            q = node[q].parent;
        }
        if (q < DICT_SIZE) {
            u = node[q].position;
            if (u >= wp) u -= DICT_SIZE;
            if (u > sv) sv = u;
            node[q].position = static_cast<std::uint16_t>(sv | DICT_SIZE | PENDING_FLAG);
        }
        // One child is left, so the XOR is its number. It must leave its chain under r before
        // take_place overwrites its links.
        const unsigned only = node[r].sole;
        unlink(only);
        take_place(only, r);
        node[r].parent = 0;
        node[r].next = static_cast<std::uint16_t>(s.free_node);
        s.free_node = r;
    }

    void advance() {
        --s.bytes_ahead;
        ++s.window_pos;
        ++s.offset;
        // The window is used up: the upper part moves down by DICT_SIZE and new input fills the
        // space behind it. Leaf numbers stay valid because positions repeat with that same
        // distance.
        if (s.window_pos == kLeafEnd) {
            std::memmove(text, text + DICT_SIZE, kFirstFill);
            s.bytes_ahead += static_cast<int>(read(text + kFirstFill, DICT_SIZE));
            s.window_pos = DICT_SIZE;
        }
        // The old string has to go first, as the new one uses the same leaf node.
        delete_position();
        insert_position();
    }

    // A fresh finder whose first insertion is the string at `start`.
    void start_at(std::size_t start) {
        init();
        s.read_pos = start;
        s.offset = start;
        s.bytes_ahead = static_cast<int>(read(text + DICT_SIZE, kFirstFill));
        // A match length of 0 sends the first insertion through the root, as there is no previous
        // match to continue from.
        s.match_len = 0;
        s.window_pos = DICT_SIZE;
        insert_position();
    }

    // Runs until the string at `last` has been inserted.
    void run_through(std::size_t last) {
        while (s.offset < last) advance();
    }
};

// Why two states differ, for the tally; empty when they are equivalent.
struct Compare {
    // Checks whether two trees match apart from the numbering of inner nodes. map and reached
    // build up during the walk, so each object is good for one run().
    const State& a;  // the run from the start
    const State& b;  // the warm-up
    std::vector<std::uint16_t> map;  // b's inner node -> a's
    std::vector<std::vector<unsigned>> kids_a, kids_b;
    unsigned reached = 0;

    Compare(const State& x, const State& y) : a(x), b(y), map(kInnerNodes + 1, 0) {}

    static std::vector<std::vector<unsigned>> children(const State& s) {
        std::vector<std::vector<unsigned>> k(kTreeNodes);
        // Node 0 is left out because child_of uses its parent field as scratch space.
        for (unsigned n = 1; n < kLeafEnd; ++n)
            if (s.node[n].parent != 0) k[s.node[n].parent].push_back(n);
        return k;
    }

    // The byte under which child_of(parent, byte) finds `c`: found from the chain c is in.
    static int edge_byte(const State& s, unsigned parent, unsigned c) {
        // Goes back along prev to the hash head, then tries all 256 bytes to see which one leads
        // there. The guard ends the search in a chain that loops.
        unsigned x = c;
        int guard = 0;
        while (s.node[x].prev < kHeadBase) {
            x = s.node[x].prev;
            if (++guard > 100000) return -1;
        }
        const unsigned h = s.node[x].prev - kHeadBase;
        for (unsigned byte = 0; byte < 256; ++byte)
            if (hash_head(parent, byte) == h) return static_cast<int>(byte);
        return -1;
    }

    static bool is_inner(unsigned n) { return n >= 1 && n < DICT_SIZE; }

    // Walks a's node na and b's node nb, which stand at the same place.
    std::string walk(unsigned na, unsigned nb) {
        const std::vector<unsigned>& ka = kids_a[na];
        const std::vector<unsigned>& kb = kids_b[nb];
        if (ka.size() != kb.size()) return "child count";
        // Children are paired by edge byte, since their order in the lists depends on the inner
        // node numbers, which may differ.
        std::array<int, 256> by_byte_a;
        std::array<int, 256> by_byte_b;
        by_byte_a.fill(-1);
        by_byte_b.fill(-1);
        std::uint16_t sole_a = 0;
        std::uint16_t sole_b = 0;
        for (unsigned c : ka) {
            const int e = edge_byte(a, na, c);
            if (e < 0 || by_byte_a[e] >= 0) return "chain structure (a)";
            by_byte_a[e] = static_cast<int>(c);
            sole_a = static_cast<std::uint16_t>(sole_a ^ c);
        }
        for (unsigned c : kb) {
            const int e = edge_byte(b, nb, c);
            if (e < 0 || by_byte_b[e] >= 0) return "chain structure (b)";
            by_byte_b[e] = static_cast<int>(c);
            sole_b = static_cast<std::uint16_t>(sole_b ^ c);
        }
        // Skipped for roots, whose counters delete_position does not maintain.
        if (na < kRootBase) {
            if (a.node[na].sole != sole_a || b.node[nb].sole != sole_b) return "sole";
            if (a.node[na].children != b.node[nb].children) return "children counter";
        }
        for (unsigned byte = 0; byte < 256; ++byte) {
            const int ca = by_byte_a[byte];
            const int cb = by_byte_b[byte];
            if ((ca < 0) != (cb < 0)) return "edge bytes";
            if (ca < 0) continue;
            const unsigned ua = static_cast<unsigned>(ca);
            const unsigned ub = static_cast<unsigned>(cb);
            if (is_inner(ua) != is_inner(ub)) return "leaf against inner node";
            // Leaf numbers are window positions, so unlike inner nodes they must be equal.
            if (!is_inner(ua)) {
                if (ua != ub) return "leaf number";
                continue;
            }
            ++reached;
            if (map[ub] != 0) return "inner node reached twice";
            map[ub] = static_cast<std::uint16_t>(ua);
            if (a.node[ua].depth != b.node[ub].depth) return "depth";
            if (a.node[ua].position != b.node[ub].position) {
                // Tallied apart from other differences: both nodes point at the same text and only
                // the lazy update stands at another stage.
                if ((a.node[ua].position ^ b.node[ub].position) == PENDING_FLAG) return "pending flag only";
                return "position";
            }
            std::string why = walk(ua, ub);
            if (!why.empty()) return why;
        }
        return {};
    }

    std::string run() {
        // The bytes below the ring are overwritten by the slide that comes next, before anything
        // reads them.
        if (std::memcmp(a.text.data() + DICT_SIZE, b.text.data() + DICT_SIZE, a.text.size() - DICT_SIZE) != 0)
            return "window bytes";
        if (a.window_pos != b.window_pos || a.match_len != b.match_len || a.match_pos != b.match_pos ||
            a.bytes_ahead != b.bytes_ahead)
            return "carried match";
        kids_a = children(a);
        kids_b = children(b);
        for (unsigned p = DICT_SIZE; p < kLeafEnd; ++p) {
            const bool in_a = a.node[p].parent != 0;
            const bool in_b = b.node[p].parent != 0;
            if (in_a != in_b) return "leaf in one tree only";
            // Leaves outside the tree count too, because insert_position may still follow their
            // next link.
            if (!in_a && a.node[p].next != b.node[p].next) return "forwarding link";
        }
        for (unsigned r = kRootBase; r < kTreeNodes; ++r) {
            std::string why = walk(r, r);
            if (!why.empty()) return why;
        }
        unsigned used_a = 0;
        unsigned used_b = 0;
        for (unsigned n = 1; n < DICT_SIZE; ++n) {
            used_a += a.node[n].parent != 0;
            used_b += b.node[n].parent != 0;
        }
        // An inner node with a parent that no root leads to would escape the walk; the counts
        // bring it to light.
        if (used_a != reached || used_b != reached) return "inner node off the tree";
        return {};
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT [STEP_KB]\n", argv[0]);
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t step = (argc > 2 ? std::stoul(argv[2]) : 256) * 1024;
    const bool verbose = argc > 3;
    const std::vector<std::size_t> warmups = {8192, 16384, 32768, 65536, 131072, 262144};

    // Offsets far enough from the end that no clamp of match_len can happen around them.
    std::vector<std::size_t> offsets;
    // Offsets and warm-up lengths should be multiples of DICT_SIZE, so that both finders have the
    // same window_pos at x. The default step is 256 * 1024 = 262144.
    for (std::size_t x = step; x + 2 * DICT_SIZE < in.size(); x += step) offsets.push_back(x);

    auto real = std::make_unique<State>();
    Finder rf(*real, in);
    rf.start_at(0);
    std::vector<std::unique_ptr<State>> snaps;
    // The offsets rise, so a single pass over the input yields all the snapshots.
    for (std::size_t x : offsets) {
        rf.run_through(x - 1);
        snaps.push_back(std::make_unique<State>(*real));
    }

    auto warm = std::make_unique<State>();
    std::printf("input %zu bytes, %zu offsets every %zu KiB\n", in.size(), offsets.size(), step / 1024);
    for (std::size_t w : warmups) {
        unsigned same = 0;
        std::vector<std::string> reasons;
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const std::size_t x = offsets[i];
            // There is not enough input before x for this warm-up. The offset is tallied as "-"
            // and still counts in the printed total.
            if (x < w) {
                reasons.push_back("-");
                continue;
            }
            *warm = State{};
            Finder wf(*warm, in);
            // For x equal to w this starts at offset 0 and repeats the full run, so such an offset
            // comes out the same by construction.
            wf.start_at(x - w);
            wf.run_through(x - 1);
            Compare c(*snaps[i], *warm);
            std::string why = c.run();
            if (why.empty()) {
                ++same;
                why = "same";
            }
            reasons.push_back(why);
        }
        std::printf("W=%4zu KiB: %u/%zu equivalent\n", w / 1024, same, offsets.size());
        std::map<std::string, unsigned> tally;
        // The tally holds the first difference found for each offset, not all of them.
        for (const std::string& r : reasons) ++tally[r];
        for (const auto& [why, n] : tally) std::printf("    %-26s %u\n", why.c_str(), n);
        if (verbose)
            for (std::size_t i = 0; i < offsets.size(); ++i)
                std::printf("    X=%7zu KiB  %s\n", offsets[i] / 1024, reasons[i].c_str());
    }
    return 0;
}
