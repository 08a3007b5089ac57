// The codec's reader of LHA member headers as other programs write them: the fields it takes
// from levels 0, 1 and 2 and the faults it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image_builder.h"
#include "pakex/bytes.h"
#include "pakex/codec.h"
#include "pakex/member_header.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

class MemorySource : public lzh::DataSource {
public:
    explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
    std::size_t read(std::uint8_t* buffer, std::size_t count) override {
        const std::size_t n = std::min(count, bytes_.size() - at_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer);
        at_ += n;
        return n;
    }
    std::size_t at() const { return at_; }

private:
    Bytes bytes_;
    std::size_t at_ = 0;
};

// A level-1 member of `method` ("-lh5-"), header as the member writer makes it, with one
// extended header of `extension` bytes (0: none) counted in the compressed size.
Bytes level1(const char* method, std::uint16_t extension) {
    Bytes m = raw_member(method, "A.TXT", Bytes(10, 0x55), 300, 0x4000, 0, 0xBEEF);
    m.pop_back();  // the archive's end byte
    if (extension != 0) {
        const std::size_t next = member::next_header_size_offset(5);
        write_u16(m.data() + next, extension);
        Bytes ext(extension, 0);  // its own next-size field (the last two bytes) is 0
        m.insert(m.begin() + static_cast<std::ptrdiff_t>(member::kLeadBytes + m[0]), ext.begin(), ext.end());
        write_u32(m.data() + member::kCompressedSize, member::compressed_size(m.data()) + extension);
    }
    return m;
}

TEST(LhaHeader, ReadsTheFieldsAndLeavesTheSourceAtTheData) {
    for (const std::uint16_t extension : {std::uint16_t{0}, std::uint16_t{7}}) {
        SCOPED_TRACE(extension);
        const Bytes m = level1("-lh5-", extension);
        MemorySource in(m);
        const lzh::LhaHeaderRead read = lzh::read_lha_header(in);
        ASSERT_TRUE(read.header) << read.error;
        EXPECT_EQ(read.header->method, '5');
        EXPECT_EQ(read.header->data_size, 10u);
        EXPECT_EQ(read.header->original_size, member::original_size(m.data()));
        EXPECT_EQ(read.header->crc, read_u16(m.data() + member::data_crc_offset(5)));
        EXPECT_EQ(in.at(), m.size() - 10);
    }
}

TEST(LhaHeader, NamesWhatKeepsAHeaderFromBeingRead) {
    Bytes short_size = level1("-lh5-", 0);
    short_size[0] = 10;  // ends before the name length
    Bytes level3 = level1("-lh5-", 0);
    level3[member::kLevel] = 3;
    Bytes bad_extension = level1("-lh5-", 7);
    write_u16(bad_extension.data() + member::next_header_size_offset(5), 2);  // no room for its size
    const Bytes whole = level1("-lh5-", 0);
    struct Case {
        const char* label;
        Bytes bytes;
        std::string error;
    };
    const Case cases[] = {
        {"empty", {}, "no member"},
        {"the end byte", {0}, "no member"},
        {"cut inside the fixed fields", Bytes(whole.begin(), whole.begin() + 12), "truncated header"},
        {"cut inside the name", Bytes(whole.begin(), whole.begin() + 24), "truncated header"},
        {"header size short of the fields", short_size, "bad header"},
        {"level 3", level3, "unknown header level 3"},
        {"extended header too short for its size", bad_extension, "bad extended header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MemorySource in(c.bytes);
        const lzh::LhaHeaderRead read = lzh::read_lha_header(in);
        EXPECT_FALSE(read.header);
        EXPECT_EQ(read.error, c.error);
    }
}

TEST(LhaHeader, AnUnknownMethodIsNamedByItsCharacter) {
    MemorySource in(level1("-lh6-", 0));
    const lzh::LhaHeaderRead read = lzh::read_lha_header(in);
    ASSERT_TRUE(read.header);
    EXPECT_EQ(read.header->method, 0);
    EXPECT_EQ(read.header->method_byte, '6');
}

}  // namespace
