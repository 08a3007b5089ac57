// Microcode updates in the published form: what a file of updates must be, how updates merge into
// the module's list and leave it again, and how the module's content is laid out and listed.
#include <gtest/gtest.h>

#include <functional>

#include "image_builder.h"
#include "pakex/bytes.h"
#include "pakex/microcode_update.h"

using namespace pakex;
using namespace pakex::testing;
namespace mc = pakex::microcode;

namespace {

mc::ParsedFile parse(const Bytes& bytes) { return mc::parse_update_file(bytes.data(), bytes.size(), "UP.BIN"); }

// Sets a word and makes the checksum right again, so that only the changed field is wrong.
Bytes with_field(Bytes update, std::size_t offset, std::uint32_t value) {
    write_u32(update.data() + offset, value);
    write_u32(update.data() + 16, 0);
    const std::uint32_t size = read_u32(update.data() + 32) ? read_u32(update.data() + 32) : 2048;
    const std::uint32_t sum = mc::word_sum(update.data(), std::min<std::size_t>(size, update.size()));
    write_u32(update.data() + 16, 0u - sum);
    return update;
}

mc::Update update_of(const Bytes& bytes) {
    mc::Checked c = mc::check_update(bytes.data(), bytes.size());
    EXPECT_TRUE(c.update) << c.reason;
    return *c.update;
}

}  // namespace

TEST(MicrocodeUpdateFile, TakesTheOlderFormLongerUpdatesAndExtendedSignatures) {
    const Bytes file = concat({intel_update(0x2A, 0x652, 0x10), intel_update(0x33, 0x6F6, 0x01, 4096),
                               intel_update(0x40, 0x686, 0x04, 3072, {{0x683, 0x08}, {0x68A, 0x20}})});
    const mc::ParsedFile parsed = parse(file);
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.updates.size(), 3u);
    EXPECT_EQ(parsed.updates[0].header.data_size, 2000u);
    EXPECT_EQ(parsed.updates[0].header.total_size, 2048u);
    EXPECT_EQ(parsed.updates[1].bytes.size(), 4096u);
    EXPECT_EQ(parsed.updates[1].header.revision, 0x33u);
    ASSERT_EQ(parsed.updates[2].signatures.size(), 3u);
    EXPECT_EQ(parsed.updates[2].signatures[2].signature, 0x68Au);
    EXPECT_EQ(parsed.updates[2].signatures[2].processor_flags, 0x20u);
    EXPECT_EQ(mc::date_text(parsed.updates[0].header.date), "2026-07-15");

    // In the older form the words behind the data size are reserved, whatever they hold.
    const Bytes older = with_field(intel_update(0x2A, 0x652, 0x10), 32, 0x1F180A0A);
    const mc::ParsedFile reserved = parse(older);
    ASSERT_EQ(reserved.error, "");
    EXPECT_EQ(reserved.updates[0].header.total_size, 2048u);
}

TEST(MicrocodeUpdateFile, RefusesAnythingElseNamingFilePositionAndReason) {
    const Bytes good = intel_update(0x2A, 0x652, 0x10);
    Bytes off_by_one = good;
    off_by_one[100] ^= 1;
    Bytes bad_table = intel_update(0x40, 0x686, 0x04, 3072, {{0x683, 0x08}});
    write_u32(bad_table.data() + 3072 - 4, read_u32(bad_table.data() + 3072 - 4) + 1);  // entry checksum
    write_u32(bad_table.data() + 3044, read_u32(bad_table.data() + 3044) - 1);          // the table's sum still 0
    Bytes table_sum_off = intel_update(0x40, 0x686, 0x04, 3072, {{0x683, 0x08}});
    write_u32(table_sum_off.data() + 3072 - 32 + 8, 1);  // a reserved word of the table head
    write_u32(table_sum_off.data() + 16, read_u32(table_sum_off.data() + 16) - 1);
    Bytes long_update = intel_update(0x33, 0x6F6, 0x01, 4096);
    long_update.resize(3000);

    struct Case {
        const char* name;
        Bytes file;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "UP.BIN: the file is empty, it holds no update"},
        {"checksum", concat({good, off_by_one}),
         "UP.BIN: update 2 at byte offset 2048 (0x800): its words add up to "},
        {"header version", with_field(good, 0, 2), "UP.BIN: update 1 at byte offset 0 (0x0): header version is 2, not 1"},
        {"loader revision", with_field(good, 20, 0), "loader revision is 0, not 1"},
        {"zero revision", with_field(good, 4, 0), "revision, date, processor signature or checksum is 0"},
        {"trailing bytes", concat({good, Bytes(40, 0)}),
         "UP.BIN: update 2 at byte offset 2048 (0x800): only 40 bytes are left, an update header takes 48"},
        {"runs past the end", long_update, "total size 4096 runs past the end (3000 bytes left)"},
        {"odd data size", with_field(with_field(good, 28, 2001), 32, 2049),
         "data size 2001 or total size 2049 is not a multiple of 4"},
        {"total below data", with_field(with_field(good, 28, 2000), 32, 1024),
         "total size 1024 is less than the header and data size 2048"},
        {"extended entry", bad_table, "the checksum of extended signature 1 (00000683) is wrong"},
        {"extended sum", table_sum_off, "the words of the extended signature table do not add up to 0"},
        {"extended too short", with_field(with_field(good, 28, 1996), 32, 2048),
         "4 bytes behind the data are too few for an extended signature table"},
    };
    for (const Case& c : cases) {
        const mc::ParsedFile parsed = parse(c.file);
        EXPECT_TRUE(parsed.updates.empty()) << c.name;
        EXPECT_NE(parsed.error.find(c.expected), std::string::npos) << c.name << ": " << parsed.error;
    }
}

TEST(MicrocodeMerge, ReplacesOnlyWithAHigherRevisionForTheSameProcessor) {
    const Bytes base_a = intel_update(0x10, 0x652, 0x12);
    const Bytes base_b = intel_update(0x20, 0x686, 0x04);
    struct Case {
        const char* name;
        Bytes added;
        bool force;
        mc::MergeAction action;
        std::vector<std::uint32_t> revisions_after;  // of the module, in order
    };
    const std::vector<Case> cases = {
        {"new processor appended", intel_update(0x05, 0x6F6, 0x01), false, mc::MergeAction::appended, {0x10, 0x20, 0x05}},
        {"flags that share no bit", intel_update(0x30, 0x652, 0x01), false, mc::MergeAction::appended,
         {0x10, 0x20, 0x30}},
        {"newer replaces in place", intel_update(0x11, 0x652, 0x02), false, mc::MergeAction::replaced, {0x11, 0x20}},
        {"equal stays", intel_update(0x10, 0x652, 0x10), false, mc::MergeAction::kept, {0x10, 0x20}},
        {"older stays", intel_update(0x0F, 0x652, 0x10), false, mc::MergeAction::kept, {0x10, 0x20}},
        {"forced", intel_update(0x0F, 0x652, 0x10), true, mc::MergeAction::forced, {0x0F, 0x20}},
        {"debug revision is older", intel_update(0xFFFFFFF0, 0x686, 0x04), false, mc::MergeAction::kept,
         {0x10, 0x20}},
        {"extended signature matches", intel_update(0x21, 0x6A0, 0x01, 2096, {{0x686, 0x04}}), false,
         mc::MergeAction::replaced, {0x10, 0x21}},
    };
    for (const Case& c : cases) {
        std::vector<mc::Update> module = {update_of(base_a), update_of(base_b)};
        const auto notes = mc::merge_updates(module, {update_of(c.added)}, c.force);
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_EQ(notes[0].action, c.action) << c.name;
        std::vector<std::uint32_t> revisions;
        for (const auto& u : module) revisions.push_back(u.header.revision);
        EXPECT_EQ(revisions, c.revisions_after) << c.name;
        if (c.action != mc::MergeAction::appended) {
            EXPECT_EQ(notes[0].others.size(), 1u) << c.name;
        }
    }
}

TEST(MicrocodeMerge, OneUpdateReplacesEveryOlderOneItServes) {
    std::vector<mc::Update> module = {update_of(intel_update(1, 0x652, 0x01)), update_of(intel_update(2, 0x686, 0x04)),
                                      update_of(intel_update(3, 0x652, 0x02))};
    const auto notes = mc::merge_updates(module, {update_of(intel_update(9, 0x652, 0x03))}, false);
    EXPECT_EQ(notes[0].action, mc::MergeAction::replaced);
    EXPECT_EQ(notes[0].others.size(), 2u);
    ASSERT_EQ(module.size(), 2u);
    EXPECT_EQ(module[0].header.revision, 9u);
    EXPECT_EQ(module[1].header.revision, 2u);
}

TEST(MicrocodeRemove, TakesOutBySignatureAndOverlappingFlags) {
    auto module_of = [] {
        return std::vector<mc::Update>{update_of(intel_update(1, 0x652, 0x01)), update_of(intel_update(2, 0x686, 0x04)),
                                       update_of(intel_update(3, 0x652, 0x12))};
    };
    struct Case {
        std::uint32_t signature;
        std::optional<std::uint32_t> flags;
        std::vector<std::uint32_t> removed;
    };
    const std::vector<Case> cases = {
        {0x652, std::nullopt, {1, 3}}, {0x652, 0x02, {3}}, {0x652, 0x20, {}}, {0x999, std::nullopt, {}}};
    for (const Case& c : cases) {
        auto module = module_of();
        std::vector<std::uint32_t> removed;
        for (const auto& h : mc::remove_updates(module, c.signature, c.flags)) removed.push_back(h.revision);
        EXPECT_EQ(removed, c.removed) << std::hex << c.signature;
        EXPECT_EQ(module.size(), 3u - c.removed.size());
    }
}

TEST(MicrocodeModule, ContentKeepsTheOlderFormOnItsGridAndReadsBack) {
    const Bytes a = intel_update(1, 0x652, 0x01);
    const Bytes long_one = intel_update(2, 0x6F6, 0x01, 3072);
    const Bytes c = intel_update(3, 0x686, 0x04);
    const std::vector<mc::Update> module = {update_of(a), update_of(long_one), update_of(c)};
    const Bytes content = mc::module_content(module);
    EXPECT_EQ(content, concat({a, c, long_one}));

    // Unused space behind the updates is no update and no error.
    const Bytes padded = concat({content, Bytes(2048, 0xFF), Bytes(100, 0)});
    const mc::ParsedFile back = mc::parse_module_content(padded.data(), padded.size());
    ASSERT_EQ(back.error, "");
    ASSERT_EQ(back.updates.size(), 3u);
    EXPECT_EQ(back.updates[2].header.revision, 2u);
    const Bytes blank(4096, 0xFF);
    EXPECT_TRUE(mc::parse_module_content(blank.data(), blank.size()).updates.empty());
    EXPECT_EQ(mc::parse_module_content(blank.data(), blank.size()).error, "");
}

TEST(MicrocodeModule, ListingShowsDamagedUpdatesAndBlocksAndSkipsUnusedSpace) {
    Bytes damaged = intel_update(5, 0x633, 0x04);
    damaged[500] ^= 0x40;
    const Bytes content = concat({intel_update(1, 0x652, 0x10), Bytes(2048, 0xFF), intel_update(2, 0x6F6, 0x01, 3072),
                                  damaged, pattern_bytes(2048, 7)});
    const auto listed = mc::list_module_updates(content.data(), content.size());
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_TRUE(listed[0].sound);
    EXPECT_EQ(listed[1].offset, 4096u);
    EXPECT_TRUE(listed[1].sound);
    EXPECT_EQ(listed[1].header.total_size, 3072u);
    EXPECT_EQ(listed[2].offset, 7168u);
    EXPECT_FALSE(listed[2].sound);
    EXPECT_TRUE(listed[2].is_update);
    EXPECT_EQ(listed[2].header.revision, 5u);
    EXPECT_FALSE(listed[3].is_update);
    EXPECT_EQ(std::string(mc::package_name(listed[0].header.processor_flags)), "PPGA");
    EXPECT_EQ(std::string(mc::package_name(0x04)), "SLOT2");
    EXPECT_EQ(std::string(mc::package_name(0x01)), "SLOT1");
}
