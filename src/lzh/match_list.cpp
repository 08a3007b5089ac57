#include "match_list.h"

#include <algorithm>
#include <cstring>

namespace pakex::lzh {

namespace {

constexpr unsigned kHashBits = 16;
// Nodes are kept for more positions than the window holds, so that a link to a position that
// has left the window is seen as such (by its distance) before its node is used again.
constexpr std::size_t kNodes = 2 * kDictSize;
constexpr std::int32_t kNone = -1;
// The most nodes one walk visits: past it the strings are seldom nearer or longer, and a
// walk down a degenerate tree (text with long near-repeats) stays bounded.
constexpr unsigned kMostSteps = 192;

unsigned hash3(const std::uint8_t* p) {
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
    return (v * 0x9E3779B1u) >> (32 - kHashBits);
}

// The first index from `from` below `limit` at which a and b differ, or `limit`.
unsigned common_length(const std::uint8_t* a, const std::uint8_t* b, unsigned from, unsigned limit) {
    unsigned m = from;
    while (m + 8 <= limit) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + m, 8);
        std::memcpy(&y, b + m, 8);
        if (x != y) return m + (static_cast<unsigned>(__builtin_ctzll(x ^ y)) >> 3);
        m += 8;
    }
    while (m < limit && a[m] == b[m]) ++m;
    return m;
}

}  // namespace

MatchFinder::MatchFinder(std::span<const std::uint8_t> input)
    : input_(input), heads_(std::size_t{1} << kHashBits, kNone), below_(2 * kNodes, kNone) {}

MatchTable MatchFinder::find(std::size_t begin, std::size_t end) {
    while (next_ < begin) insert(next_++, nullptr);
    // A run taken whole ends where the run of positions asked for ends: the parse of the
    // positions after it cannot start inside a match from before.
    skip_until_ = std::min(skip_until_, begin);
    MatchTable table;
    table.first = begin;
    table.start.reserve(end - begin + 1);
    table.matches.reserve(end - begin);
    for (; next_ < end; ++next_) {
        table.start.push_back(static_cast<std::uint32_t>(table.matches.size()));
        insert(next_, next_ < skip_until_ ? nullptr : &table.matches);
    }
    table.start.push_back(static_cast<std::uint32_t>(table.matches.size()));
    return table;
}

void MatchFinder::insert(std::size_t pos, std::vector<Match>* out) {
    const std::size_t left = input_.size() - pos;
    if (left < static_cast<std::size_t>(kMinMatch)) return;  // no later string can match it
    const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(left, kMaxMatch));
    const std::uint8_t* const current = input_.data() + pos;
    std::int32_t& head = heads_[hash3(current)];
    std::int32_t candidate = head;
    head = static_cast<std::int32_t>(pos);
    // Where the next lesser and the next greater string are linked in.
    std::int32_t* lesser = &below_[2 * (pos % kNodes)];
    std::int32_t* greater = lesser + 1;
    unsigned lesser_length = 0;
    unsigned greater_length = 0;
    unsigned longest = kMinMatch - 1;
    for (unsigned steps = kMostSteps;; --steps) {
        if (candidate == kNone || steps == 0 || pos - static_cast<std::size_t>(candidate) > static_cast<std::size_t>(kDictSize)) {
            *lesser = *greater = kNone;
            return;
        }
        const std::size_t distance = pos - static_cast<std::size_t>(candidate);
        std::int32_t* const pair = &below_[2 * (static_cast<std::size_t>(candidate) % kNodes)];
        const std::uint8_t* const earlier = current - distance;
        const unsigned length = common_length(current, earlier, std::min(lesser_length, greater_length), limit);
        if (length > longest) {
            longest = length;
            if (out) out->push_back({static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)});
            if (length == limit) {
                // Equal as far as can be compared: the candidate's subtrees become the new node's.
                *lesser = pair[0];
                *greater = pair[1];
                if (limit == static_cast<unsigned>(kMaxMatch) && out) skip_until_ = pos + limit;
                return;
            }
        }
        if (earlier[length] < current[length]) {
            *lesser = candidate;
            lesser = pair + 1;
            candidate = *lesser;
            lesser_length = length;
        } else {
            *greater = candidate;
            greater = pair;
            candidate = *greater;
            greater_length = length;
        }
    }
}

}  // namespace pakex::lzh
