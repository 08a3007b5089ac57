// The walk along the module chain: what it visits, where and why it ends, the crossing into the
// second window of a 2 Mbit image, the keyboard-controller ROM and the hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "image_builder.h"
#include "pakex/bytes.h"
#include "pakex/chain_walk.h"
#include "pakex/member_header.h"
#include "pakex/probe.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

struct Visit {
    std::uint32_t position, footprint;
    std::uint8_t row;
    std::uint8_t window_index;
    bool kbc;
};
bool operator==(const Visit& a, const Visit& b) {
    return a.position == b.position && a.footprint == b.footprint && a.row == b.row &&
           a.window_index == b.window_index && a.kbc == b.kbc;
}
std::ostream& operator<<(std::ostream& os, const Visit& v) {
    return os << std::hex << "{at " << v.position << " fp " << v.footprint << " row " << std::dec << int(v.row)
              << " w" << int(v.window_index) << (v.kbc ? " kbc" : "") << "}";
}

struct Trace {
    std::vector<Visit> visits;
    std::optional<std::uint32_t> end_mark;
    std::optional<std::uint32_t> damaged_at;
    // The window of the last place the walk handed out (a member, the damage or the end mark).
    std::uint8_t last_window = 0;
    int end_calls = 0;
    WalkEnd reported = WalkEnd::stopped;
    WalkEnd result = WalkEnd::stopped;
};

using StepFn = std::function<WalkStep(const WalkMember&)>;

Trace walk(ImageState& image, const StepFn& step = {}) {
    Trace t;
    WalkHooks hooks;
    hooks.on_member = [&](const WalkMember& m) {
        t.visits.push_back({m.position, m.footprint, m.row, m.window.index, m.is_kbc_rom});
        t.last_window = m.window.index;
        return step ? step(m) : WalkStep::next;
    };
    hooks.on_end_mark = [&](const WalkPlace& end) {
        t.end_mark = end.position;
        t.last_window = end.window.index;
    };
    hooks.on_damage = [&](const WalkMember& m) {
        t.damaged_at = m.position;
        t.last_window = m.window.index;
    };
    hooks.on_end = [&](WalkEnd end) {
        ++t.end_calls;
        t.reported = end;
    };
    t.result = walk_chain(image, hooks);
    EXPECT_EQ(t.end_calls, 1);
    EXPECT_EQ(t.reported, t.result);
    return t;
}

void probe(ImageState& image, const Bytes& bytes) {
    write_file("img.bin", bytes);
    ASSERT_EQ(probe_image(image, "img.bin").result, ProbeResult::ok);
}

ImageRecipe two_mbit() {
    ImageRecipe recipe;
    recipe.layout = Layout::two_mbit;
    recipe.system_bios_data = 0x8000;
    return recipe;
}

}  // namespace

TEST(ChainWalk, VisitsMembersInOrderWithTheirFields) {
    TempDir dir;
    ImageRecipe recipe;  // area_start 0x14B
    recipe.members = {filler_member(0x1000, 0x4080), stored_member("B.ROM", pattern_bytes(0x333, 1), 0x4086, 0x1234),
                    filler_member(0x800, 0x4001)};
    ImageState image;
    probe(image, build_image(recipe));
    std::vector<WalkMember> seen;
    WalkHooks hooks;
    hooks.on_member = [&](const WalkMember& m) {
        seen.push_back(m);
        return WalkStep::next;
    };
    std::optional<WalkPlace> end_mark;
    hooks.on_end_mark = [&](const WalkPlace& at) { end_mark = at; };
    EXPECT_EQ(walk_chain(image, hooks), WalkEnd::end_mark);

    ASSERT_EQ(seen.size(), 3u);
    const std::uint32_t b_footprint = 5 + 28 + 0x333;
    EXPECT_EQ(seen[0].position, 0x14Bu);
    EXPECT_EQ(seen[0].footprint, 0x1000u);
    EXPECT_EQ(seen[1].position, 0x114Bu);
    EXPECT_EQ(seen[1].footprint, b_footprint);
    EXPECT_EQ(seen[1].length, 0x333u);  // the compressed size
    EXPECT_EQ(seen[1].header_size, 30);
    EXPECT_EQ(seen[1].original_size, 0x333u);
    EXPECT_EQ(seen[1].type_word, 0x4086);
    EXPECT_EQ(seen[1].load_offset, 0x1234);
    EXPECT_EQ(seen[2].position, 0x114Bu + b_footprint);
    EXPECT_EQ(seen[2].type_word, 0x4001);
    for (std::uint8_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].row, i + 1);
        EXPECT_EQ(seen[i].window, (Window{0x10000, 1}));
        EXPECT_EQ(seen[i].file_offset(), 0x10000 + seen[i].position);
    }
    ASSERT_TRUE(end_mark);
    EXPECT_EQ(end_mark->position, 0x114Bu + b_footprint + 0x800);
    EXPECT_EQ(end_mark->window, (Window{0x10000, 1}));
    EXPECT_EQ(image.first_window, (Window{0x10000, 1}));
    EXPECT_FALSE(image.file.modified());
}

TEST(ChainWalk, WhereTheWalkEnds) {
    TempDir dir;
    const std::uint32_t start = 0x14B, tail = 0xB000 - 64;  // 1 Mbit: area_start, last position looked at + 1
    Bytes lh1 = stored_member("X.BIN", pattern_bytes(0x40, 2), 0x4012);
    std::memcpy(lh1.data() + 2, "-lh1-", 5);
    Bytes lh5_odd_size = filler_member(0x200, 0x4012);  // the method test ignores byte 7
    std::memcpy(lh5_odd_size.data() + 2, "-lh5-", 5);
    const Bytes next = filler_member(0x100, 0x4013);
    struct Case {
        const char* what;
        std::vector<Bytes> members;
        WalkEnd end;
        std::vector<std::uint32_t> positions;
    };
    const Case cases[] = {
        {"area begins with an end mark", {}, WalkEnd::end_mark, {}},
        {"-lh1- is no member", {filler_member(0x100, 0x4012), lh1, next}, WalkEnd::not_member, {start}},
        {"-lh5- with any size byte", {lh5_odd_size, next}, WalkEnd::end_mark, {start, start + 0x200}},
        {"next position is area_limit - 64", {filler_member(tail - start, 0x4012), next}, WalkEnd::area_end, {start}},
        {"next position is area_limit - 65", {filler_member(tail - 1 - start, 0x4012), next}, WalkEnd::area_end,
         {start, tail - 1}},
        {"over-full: a member ends past area_limit", {filler_member(0xB100 - start, 0x4012), next},
         WalkEnd::area_end, {start}},
        {"footprint of 64 KB", {claiming_size(filler_member(0x100, 0x4012), 0x10000 - 0x21 - 3)}, WalkEnd::damaged, {}},
        {"footprint ends past the window", {filler_member(0x100, 0x4012), claiming_size(next, 0xFF00)},
         WalkEnd::damaged, {start}},
        {"KBC ROM bytes after a member", {filler_member(0x100, 0x4012), kbc_rom(0x1F28), next}, WalkEnd::not_member,
         {start}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageRecipe recipe;
        recipe.members = c.members;
        ImageState image;
        probe(image, build_image(recipe));
        const Trace t = walk(image);
        EXPECT_EQ(t.result, c.end);
        std::vector<std::uint32_t> positions;
        for (const Visit& v : t.visits) positions.push_back(v.position);
        EXPECT_EQ(positions, c.positions);
        EXPECT_EQ(t.end_mark.has_value(), c.end == WalkEnd::end_mark);
        EXPECT_EQ(t.damaged_at.has_value(), c.end == WalkEnd::damaged);
        if (c.end == WalkEnd::end_mark && c.members.empty()) {
            EXPECT_EQ(t.end_mark, start);
        }
    }
}

TEST(ChainWalk, CrossesIntoTheSecondWindowOfA2MbitImage) {
    TempDir dir;
    ImageRecipe recipe = two_mbit();
    const Bytes last = filler_member(0x80, 0x4013);
    recipe.members = {filler_member(0xFF00, 0x4012), filler_member(0x300, 0x4080), last};
    const Bytes bytes = build_image(recipe);
    ImageState image;
    probe(image, bytes);
    const Trace t = walk(image);
    const std::vector<Visit> expected = {
        {0, 0xFF00, 1, 1, false}, {0xFF00, 0x300, 2, 1, false}, {0x200, 0x80, 3, 2, false}};
    EXPECT_EQ(t.visits, expected);
    EXPECT_EQ(t.result, WalkEnd::end_mark);
    EXPECT_EQ(t.end_mark, 0x280u);
    // The end mark stands in the second window, which holds the file's second 64 KB; the
    // walk leaves the image state as it found it.
    EXPECT_EQ(t.last_window, 2);
    EXPECT_TRUE(std::equal(image.at(kSecondWindow), image.at(kSecondWindow) + 0x10000, bytes.begin() + 0x10000));
    EXPECT_EQ(image.first_window, (Window{0, 1}));
}

TEST(ChainWalk, SecondWindowBoundaries) {
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<Bytes> members;
        WalkEnd end;
        std::uint8_t window_index;
        std::size_t visits;
    };
    const Case cases[] = {
        // The next position lies in the last 64 bytes of the first window: no crossing.
        {"ends 20 bytes before the first window's end", {filler_member(0x10000 - 20, 0x4012), filler_member(0x100, 0x4013)},
         WalkEnd::area_end, 1, 1},
        {"ends exactly at the first window's end", {filler_member(0x8000, 0x4012), filler_member(0x8000, 0x4013),
                                                    filler_member(0x100, 0x4014)},
         WalkEnd::end_mark, 2, 3},
        {"runs past the end of the second window",
         {filler_member(0xF000, 0x4012), filler_member(0xF000, 0x4013), claiming_size(filler_member(0x100, 0x4014), 0x2000)},
         WalkEnd::damaged, 2, 2},
        {"reaches the last 64 bytes of the second window",
         {filler_member(0xF000, 0x4012), filler_member(0xF000, 0x4013), filler_member(0x2000 - 0x30, 0x4014)},
         WalkEnd::area_end, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageRecipe recipe = two_mbit();
        recipe.members = c.members;
        ImageState image;
        probe(image, build_image(recipe));
        const Trace t = walk(image);
        EXPECT_EQ(t.result, c.end);
        EXPECT_EQ(t.last_window, c.window_index);
        EXPECT_EQ(t.visits.size(), c.visits);
    }
}

TEST(ChainWalk, KeyboardControllerRomAtTheStartOfTheArea) {
    TempDir dir;
    // The longest ROM the format allows (256 * 0xFF + 0xFF + 8) is no damage: it runs into the
    // second window, where the first member follows it.
    struct Case {
        std::uint32_t length;
        std::uint8_t mark_offset;
        std::uint32_t member_at;
        std::uint8_t member_window;
    };
    const Case cases[] = {{0x1F28, 0x20, 0x1F28, 1}, {0x2000, 0xF8, 0x2000, 1}, {0x10007, 0xFF, 7, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ImageRecipe recipe = two_mbit();
        recipe.kbc = kbc_rom(c.length, c.mark_offset);
        recipe.members = {filler_member(0x100, 0x4012)};
        ImageState image;
        probe(image, build_image(recipe));
        const Trace t = walk(image);
        const std::vector<Visit> expected = {{0, c.length, 1, 1, true}, {c.member_at, 0x100, 2, c.member_window, false}};
        EXPECT_EQ(t.result, WalkEnd::end_mark);
        EXPECT_EQ(t.visits, expected);
        EXPECT_EQ(t.end_mark, c.member_at + 0x100);
    }
}

TEST(ChainWalk, HooksEndTheWalkOrLookAgain) {
    TempDir dir;
    ImageRecipe recipe;
    recipe.members = {filler_member(0x100, 0x4012), filler_member(0x200, 0x4013), filler_member(0x300, 0x4014)};
    ImageState image;
    probe(image, build_image(recipe));

    Trace t = walk(image, [](const WalkMember& m) { return m.row == 2 ? WalkStep::stop : WalkStep::next; });
    EXPECT_EQ(t.result, WalkEnd::stopped);
    EXPECT_EQ(t.visits.size(), 2u);
    EXPECT_FALSE(t.end_mark);

    // A hook that removes the member it stands on (moving the rest down) sees what followed it
    // at the same position.
    probe(image, build_image(recipe));
    t = walk(image, [&img = image](const WalkMember& m) {
        if (member::type_word(img.at(m.window) + m.position) != 0x4013) return WalkStep::next;
        std::uint8_t* at = img.at(m.window) + m.position;
        std::memmove(at, at + m.footprint, 0x10000 - m.position - m.footprint);
        std::memset(img.at(m.window) + 0x10000 - m.footprint, 0xFF, m.footprint);
        return WalkStep::again;
    });
    const std::vector<Visit> expected = {{0x14B, 0x100, 1, 1, false}, {0x24B, 0x200, 2, 1, false},
                                         {0x24B, 0x300, 2, 1, false}};
    EXPECT_EQ(t.visits, expected);
    EXPECT_EQ(t.end_mark, 0x54Bu);
}
