#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pakex/bytes.h"
#include "pakex/console.h"
#include "driver/conversions.h"
#include "run_helpers.h"

using namespace pakex::testing;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Conversion {
    bool ok = false;
    Bytes document;
    std::string messages;
};

Conversion convert(const std::string& text) {
    write_text("in.txt", text);
    ConsoleCapture console;
    Conversion result;
    result.ok = pakex::convert_mib_document(console.console, "in.txt", "VorelMIB.doc");
    result.messages = console.err();
    if (exists("VorelMIB.doc")) result.document = read_file("VorelMIB.doc");
    return result;
}

// Checked: a document too short for the word fails the test rather than being read past its end.
unsigned word_at(const Bytes& doc, std::size_t offset) { return pakex::read_u16(&doc.at(offset + 1) - 1); }

const Bytes kFixedHead = {'-', 'M', 'I', 'B', '-', 0x0B, 0x0C, 0x01, 0x00, 0x03, 0x01, 0x04, 0x4E, 0x17, 0x05, 0x01, 0x04, 0x00};

Bytes head(unsigned index_word, unsigned end_word) {
    Bytes out = kFixedHead;
    for (unsigned w : {index_word, end_word}) {
        out.push_back(static_cast<std::uint8_t>(w & 0xFF));
        out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes chars(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes zeros(std::size_t n) { return Bytes(n, 0); }
Bytes words(std::initializer_list<unsigned> ws) {
    Bytes out;
    for (unsigned w : ws) {
        out.push_back(static_cast<std::uint8_t>(w & 0xFF));
        out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return out;
}

// Written index entries, unfolded back to offsets (entries with bit 0 set lie at 0x10000 or above).
std::vector<std::uint32_t> line_starts(const Bytes& doc) {
    const std::uint32_t index_word = word_at(doc, 18);
    const std::uint32_t index_offset = (index_word & 1u) ? (index_word & ~1u) + 0x10000u : index_word;
    std::vector<std::uint32_t> starts;
    for (std::size_t at = index_offset; at + 1 < doc.size(); at += 2) {
        const std::uint32_t w = word_at(doc, at);
        starts.push_back((w & 1u) ? (w & ~1u) + 0x10000u : w);
    }
    return starts;
}

}  // namespace

TEST(MibDocument, ExactDocuments) {
    const std::string line78(78, 'L');
    const std::string line72(72, 'M');
    struct Case {
        const char* what;
        std::string text;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"one line of 12 characters", "Hello, World\n",
         cat({head(0x24, 0x26), chars("Hello, World"), zeros(2), words({0x16})})},
        {"a tab at the start becomes 8 spaces", "\tx\n",
         cat({head(0x20, 0x22), chars("        x"), zeros(1), words({0x16})})},
        {"a tab inside a line stops at the next multiple of 8", "ab\tc\n",
         cat({head(0x20, 0x22), chars("ab      c"), zeros(1), words({0x16})})},
        {"80 characters wrap after 78", std::string(80, 'W') + "\n",
         cat({head(0x6A, 0x6E), chars(std::string(78, 'W')), zeros(2), chars("WW"), zeros(2), words({0x16, 0x66})})},
        {"a last line without a line feed is closed but not indexed", "ab\ncd",
         cat({head(0x1D, 0x1F), chars("ab"), zeros(2), chars("cd"), zeros(1), words({0x16})})},
        {"CR LF reads as LF", "ab\r\ncd\r\n",
         cat({head(0x1E, 0x22), chars("ab"), zeros(2), chars("cd"), zeros(2), words({0x16, 0x1A})})},
        {"Ctrl-Z ends the text", "ab\n\x1A" "cd\nignored\n",
         cat({head(0x1A, 0x1C), chars("ab"), zeros(2), words({0x16})})},
        {"bytes 0xFF and 0 are ordinary characters", std::string("\xFF\0z\n", 4),
         cat({head(0x1A, 0x1C), Bytes{0xFF, 0x00, 'z'}, zeros(1), words({0x16})})},
        {"a tab at 78 characters puts its 79th on the line and the rest on the next", line78 + "\t\n",
         cat({head(0x68, 0x6C), chars(line78 + " "), zeros(1), chars(" "), zeros(1), words({0x16, 0x66})})},
        {"a tab at 72 characters fills to 78 and moves two spaces on", line72 + "\tx\n",
         cat({head(0x6A, 0x6E), chars(line72 + "      "), zeros(2), chars("  x"), zeros(1), words({0x16, 0x66})})},
        {"an empty line is two zero bytes", "\n\na\n",
         cat({head(0x1C, 0x22), zeros(4), chars("a"), zeros(1), words({0x16, 0x18, 0x1A})})},
        // Left open by the format: the empty text has no line at all, and a short document is
        // not padded to 30 bytes by the head fix-up.
        {"the empty text is the head alone", "", head(0x16, 0x16)},
        {"a Ctrl-Z at once is the empty text", "\x1A" "abc", head(0x16, 0x16)},
        {"a single character without a line feed", "a", cat({head(0x18, 0x18), chars("a"), zeros(1)})},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Conversion result = convert(c.text);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.messages, "");
        EXPECT_EQ(result.document, c.expected);
    }
}

TEST(MibDocument, LineStartsAtAndAbove0x10000AreFolded) {
    TempDir dir;
    // 818 lines of 80 bytes end at 65462; a line of 72 characters then ends with its zero bytes
    // at 0xFFFE and 0xFFFF, so the next line starts at 0x10000.
    std::string text;
    for (int i = 0; i < 818; ++i) text += std::string(78, 'a') + "\n";
    text += std::string(72, 'b') + "\n";
    text += "cd\nef\n";
    const Conversion result = convert(text);
    ASSERT_TRUE(result.ok);
    const Bytes& doc = result.document;
    ASSERT_EQ(doc.size(), 0x10008u + 2 * 821);
    EXPECT_EQ(doc[0xFFFD], 'b');
    EXPECT_EQ(doc[0xFFFE], 0);
    EXPECT_EQ(doc[0xFFFF], 0);
    EXPECT_EQ(doc[0x10000], 'c');
    EXPECT_EQ(word_at(doc, 18), 0x0009u);  // T = 0x10008, folded
    EXPECT_EQ(word_at(doc, 20), ((0x10008u + 2 * 821) & 0xFFFFu) | 1u);
    EXPECT_EQ(word_at(doc, 20) - word_at(doc, 18), 2u * 821);
    EXPECT_EQ(word_at(doc, 0x10008 + 2 * 819), 0x0001u);  // line at 0x10000
    EXPECT_EQ(word_at(doc, 0x10008 + 2 * 820), 0x0005u);  // line at 0x10004
    const auto starts = line_starts(doc);
    ASSERT_EQ(starts.size(), 821u);
    for (std::size_t i = 0; i < 819; ++i) ASSERT_EQ(starts[i], 22 + 80 * i) << i;
}

TEST(MibDocument, NoCharacterLandsAtLow16Bits0xFFFF) {
    TempDir dir;
    // The line starting at 65462 reaches 0xFFFF with its 74th character: a 0 byte goes there
    // and the character moves to 0x10000, without counting as a column.
    std::string text;
    for (int i = 0; i < 818; ++i) text += std::string(78, 'a') + "\n";
    text += std::string(73, 'b') + "Z" + std::string(4, 'y') + "w\n";
    const Conversion result = convert(text);
    ASSERT_TRUE(result.ok);
    const Bytes& doc = result.document;
    EXPECT_EQ(doc[0xFFFE], 'b');
    EXPECT_EQ(doc[0xFFFF], 0);
    EXPECT_EQ(doc[0x10000], 'Z');
    // 78 characters still make the line: the 79th wraps.
    EXPECT_EQ(doc[0x10004], 'y');
    EXPECT_EQ(doc[0x10005], 0);
    EXPECT_EQ(doc[0x10006], 'w');
    const auto starts = line_starts(doc);
    ASSERT_EQ(starts.size(), 820u);
    EXPECT_EQ(starts[818], 65462u);
    EXPECT_EQ(starts[819], 0x10006u);
}

TEST(MibDocument, LongTextIsCutBefore128K) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + "\twith a tab and some more words\r\n";
    const Conversion result = convert(text);
    ASSERT_TRUE(result.ok);
    const Bytes& doc = result.document;
    const auto starts = line_starts(doc);
    const std::uint32_t index_word = word_at(doc, 18);
    const std::uint32_t index_offset = (index_word & 1u) ? (index_word & ~1u) + 0x10000u : index_word;
    EXPECT_GE(index_offset, 0x10000u);
    EXPECT_EQ(doc.size(), index_offset + 2 * starts.size());
    // The stop is tested before each input byte, so the last one may carry text and index a
    // few bytes past 128 KB; the end word then wraps, but still lies S above the index word.
    EXPECT_GT(doc.size(), 0x20000u - 64);
    EXPECT_LT(doc.size(), 0x20000u + 16);
    EXPECT_EQ((word_at(doc, 20) - word_at(doc, 18)) & 0xFFFFu, 2 * starts.size());
    // Every entry is the start of a line: behind a zero byte, at an even offset.
    ASSERT_EQ(starts.front(), 22u);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        ASSERT_EQ(starts[i] % 2, 0u);
        ASSERT_GT(starts[i], starts[i - 1]);
        ASSERT_EQ(doc[starts[i] - 1], 0) << i;
        ASSERT_NE(doc[starts[i]], 0) << i;
    }
    // The last indexed line is closed; the line in progress at the cut has neither a
    // terminating zero nor an entry.
    std::size_t cut_line = starts.back();
    while (doc.at(cut_line) != 0) ++cut_line;
    cut_line += (cut_line % 2 == 0) ? 2 : 1;
    ASSERT_LE(cut_line, index_offset);
    for (std::size_t at = cut_line; at < index_offset; ++at) ASSERT_NE(doc[at], 0) << at;
}

TEST(MibDocument, IndexStopsAtItsBufferOf16384Entries) {
    TempDir dir;
    // Empty lines cost 4 bytes each, so the index fills before the 128 KB limit; text and index
    // then also overflow the 32 KB output buffer.
    const Conversion result = convert(std::string(20000, '\n'));
    ASSERT_TRUE(result.ok);
    const Bytes& doc = result.document;
    const std::size_t lines = 16383;
    ASSERT_EQ(doc.size(), 22 + 2 * lines + 2 * lines);
    EXPECT_EQ(word_at(doc, 18), 22 + 2 * lines);
    // T is below 0x10000, so the end word is T + S cut to 16 bits, without bit 0 set.
    EXPECT_EQ(word_at(doc, 20), (22 + 4 * lines) & 0xFFFF);
    const auto starts = line_starts(doc);
    ASSERT_EQ(starts.size(), lines);
    for (std::size_t i = 0; i < lines; ++i) ASSERT_EQ(starts[i], 22 + 2 * i) << i;
}

TEST(MibDocument, FilesThatCannotBeOpenedOrCreated) {
    TempDir dir;
    {
        ConsoleCapture console;
        EXPECT_FALSE(pakex::convert_mib_document(console.console, "missing.txt", "VorelMIB.doc"));
        EXPECT_EQ(console.err(), "Can't open missing.txt file\n");
        EXPECT_FALSE(exists("VorelMIB.doc"));
    }
    {
        write_text("in.txt", "text\n");
        ConsoleCapture console;
        EXPECT_FALSE(pakex::convert_mib_document(console.console, "in.txt", "no-such-dir/VorelMIB.doc"));
        EXPECT_EQ(console.err(), "Can't create no-such-dir/VorelMIB.doc file\n");
    }
}
