// CRC-16, member reading and the -lh5- decoder on members built bit by bit.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lzh/codec_core.h"
#include "lzh/decoder.h"
#include "lzh_harness.h"
#include "pakex/bytes.h"
#include "pakex/fatal.h"
#include "run_helpers.h"

using namespace pakex;
using namespace pakex::testing;

namespace {

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes `member` as "m.lzh", extracts it and returns "original.tmp", which must hold what the
// extraction returned.
Bytes extract(CodecHarness& h, const Bytes& member, std::uint32_t largest_original_size = UINT32_MAX) {
    write_file("m.lzh", member);
    const lzh::MemberDecode decoded = lzh::extract_file_to_decoded_file(h.codec, "m.lzh", largest_original_size);
    const Bytes file = read_file("original.tmp");
    EXPECT_EQ(decoded.data, file);
    return file;
}

// The fatal message an extraction of `member` ends with ("" when it does not end).
std::string fatal_of(CodecHarness& h, const Bytes& member) {
    try {
        extract(h, member);
    } catch (const FatalError& e) {
        EXPECT_EQ(e.status, 1);
        return e.message;
    }
    return "";
}

Bytes lh5(const Bytes& stream, const Bytes& original) { return plain_member("-lh5-", stream, original); }

// A block of `tokens` symbols in the full codes.
BlockWriter full_block(std::uint16_t tokens) {
    BlockWriter w;
    w.start_block(tokens, full_code_lengths(), full_distance_lengths());
    return w;
}

}  // namespace

TEST(Crc16, CheckValuesAndTable) {
    const Bytes check = text_bytes("123456789");
    EXPECT_EQ(lzh::crc16(check.data(), check.size()), 0xBB3D);
    EXPECT_EQ(lzh::crc16(nullptr, 0), 0x0000);
    // The remainders of single bytes, the entries of the byte-wise table.
    for (const auto& [byte, remainder] : {std::pair<std::uint8_t, std::uint16_t>{1, 0xC0C1}, {128, 0xA001}, {255, 0x4040}})
        EXPECT_EQ(lzh::crc16(&byte, 1), remainder) << unsigned{byte};
    lzh::Codec codec(nullptr);
    codec.running_crc = 0;
    codec.update_crc(check.data(), check.size());
    EXPECT_EQ(codec.running_crc, 0xBB3D);
}

TEST(Crc16, BlockUpdatesAgreeWithTheBitwiseRuleAtEveryLengthAndSplit) {
    std::mt19937 random(7);
    Bytes data(300);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    lzh::Codec codec(nullptr);
    for (std::size_t length = 0; length <= data.size(); length += 13) {
        for (std::size_t split : {std::size_t{0}, length / 3, length}) {
            codec.running_crc = 0;
            codec.update_crc(data.data(), split);
            codec.update_crc(data.data() + split, length - split);
            EXPECT_EQ(codec.running_crc, lzh::crc16(data.data(), length)) << length << " " << split;
        }
    }
}

TEST(Crc16, ReadAndWriteBlocksCountWhatPasses) {
    lzh::Codec codec(nullptr);
    const Bytes check = text_bytes("123456789");
    lzh::ByteSource in(check.data(), check.size());
    std::uint8_t buffer[32];
    codec.original_size = 5;
    EXPECT_EQ(codec.read_block_crc(buffer, sizeof buffer, in), 9u);
    EXPECT_EQ(codec.original_size, 14u);
    EXPECT_EQ(codec.running_crc, 0xBB3D);
    // At the end of the input nothing changes.
    EXPECT_EQ(codec.read_block_crc(buffer, sizeof buffer, in), 0u);
    EXPECT_EQ(codec.original_size, 14u);
    EXPECT_EQ(codec.running_crc, 0xBB3D);

    lzh::ByteSink out;
    codec.write_block_crc(check.data(), 0, out);
    EXPECT_EQ(codec.running_crc, 0xBB3D);
    EXPECT_TRUE(out.take().empty());
    codec.write_block_crc(check.data(), check.size(), out);
    const Bytes twice = text_bytes("123456789123456789");
    EXPECT_EQ(codec.running_crc, lzh::crc16(twice.data(), twice.size()));
    EXPECT_EQ(out.take(), check);
}

TEST(Extraction, TheAbcArchiveOfTheMemberWriterDecodes) {
    const Bytes archive = {0x1E, 0x48, 0x2D, 0x6C, 0x68, 0x30, 0x2D, 0x03, 0x00, 0x00, 0x00, 0x03,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x20, 0x01, 0x05, 0x58, 0x2E,
                           0x42, 0x49, 0x4E, 0x38, 0x97, 0x20, 0x00, 0x00, 0x61, 0x62, 0x63, 0x00};
    TempDir dir;
    CodecHarness h;
    EXPECT_EQ(extract(h, archive), text_bytes("abc"));
    EXPECT_EQ(h.out_text(), "");
    EXPECT_EQ(h.err_text(), "");  // the CRC 0x9738 matches
}

TEST(Extraction, StoredMemberLongerThanAChunk) {
    TempDir dir;
    CodecHarness h;
    Bytes data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 300);
    EXPECT_EQ(extract(h, plain_member("-lh0-", data, data)), data);
    EXPECT_EQ(h.err_text(), "");
}

TEST(Extraction, EmptyMembersGiveAnEmptyFileForEveryMethod) {
    TempDir dir;
    CodecHarness h;
    for (const char* method : {"-lh0-", "-lh4-", "-lh5-"}) {
        write_text("original.tmp", "stale");
        EXPECT_TRUE(extract(h, plain_member(method, {}, {})).empty()) << method;
    }
    EXPECT_EQ(h.err_text(), "");
}

TEST(Extraction, UnknownMethodsLeaveAnEmptyFile) {
    struct Case {
        const char* method;
        const char* diagnostic;
    };
    const Case cases[] = {{"-lh1-", "Unknown method: 49\n"},
                          {"-LH5-", "Unknown method: 53\n"},
                          {"-lh6-", "Unknown method: 54\n"},
                          {"-lz5-", "Unknown method: 53\n"}};
    TempDir dir;
    for (const Case& c : cases) {
        CodecHarness h;
        write_text("original.tmp", "stale");
        EXPECT_TRUE(extract(h, plain_member(c.method, text_bytes("abc"), text_bytes("abc"))).empty());
        EXPECT_EQ(h.err_text(), c.diagnostic);
        EXPECT_EQ(h.out_text(), "");
    }
}

TEST(Extraction, ArchivesThatHoldNoReadableMemberEndTheRun) {
    const Bytes abc = plain_member("-lh0-", text_bytes("abc"), text_bytes("abc"));
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        {"empty file", {}, "No member in m.lzh file"},
        {"end mark first", {0x00, 0x1E, 0x48}, "No member in m.lzh file"},
        {"header cut short", Bytes(abc.begin(), abc.begin() + 20), "Can't read m.lzh file"},
        {"only the size byte", {0x1E}, "Can't read m.lzh file"},
        {"header too short for its sizes", {0x05, 0x00, '-', 'l', 'h', '0', '-'}, "Bad header in m.lzh file"},
        {"stored data cut short", Bytes(abc.begin(), abc.begin() + 33), "Can't read"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        CodecHarness h;
        EXPECT_EQ(fatal_of(h, c.file), c.message) << c.what;
    }
    CodecHarness h;
    try {
        lzh::extract_file_to_decoded_file(h.codec, "missing.lzh", UINT32_MAX);
        ADD_FAILURE() << "a missing archive was extracted";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "Can't open missing.lzh file");
    }
}

TEST(Extraction, AWrongCrcIsReportedAndTheDataKept) {
    TempDir dir;
    CodecHarness h;
    const Bytes data = text_bytes("hello");
    EXPECT_EQ(extract(h, plain_member_sizes("-lh0-", data, 5, 0x1234)), data);
    EXPECT_EQ(h.err_text(), "CRC error in m.lzh file\n");
    EXPECT_EQ(h.out_text(), "");
}

TEST(Decoder, OneSymbolCodesConsumeNoBitsAndBlockSizeZeroMeans65536) {
    // Block 1: size field 0, every code a single symbol: 65536 times 'A' from no symbol bits.
    // Block 2: 'B' once. Nothing follows the headers, so a decoder that consumed bits for the
    // symbols would read the second header from the wrong place.
    BitWriter w;
    for (std::uint8_t byte : {std::uint8_t{'A'}, std::uint8_t{'B'}}) {
        w.put(byte == 'A' ? 0 : 1, 16);
        w.put(0, 5), w.put(7, 5);           // code-length code: the one symbol 7
        w.put(0, 9), w.put(byte, 9);        // literal/length code: the one symbol `byte`
        w.put(0, 4), w.put(0, 4);           // distance code: slot 0
    }
    Bytes expected(65536, 'A');
    expected.push_back('B');
    TempDir dir;
    CodecHarness h;
    EXPECT_EQ(extract(h, lh5(w.finish(), expected)), expected);
    EXPECT_EQ(h.err_text(), "");
}

TEST(Decoder, ARunOfDistanceZeroRepeatsTheByteBefore) {
    // The literal/length code holds 'x' and 509 (a 256-byte match); the distance code is slot
    // 0 alone. The code lengths are sent with zero runs of both long forms.
    BitWriter w;
    w.put(2, 16);
    w.put(4, 5);                                    // code-length code: 4 lengths
    w.put_length(0), w.put_length(0), w.put_length(1);
    w.put(0, 2);                                    // no zeros after the third
    w.put_length(1);                                // symbols 2 ('0') and 3 ('1')
    w.put(510, 9);
    w.put(0, 1), w.put('x' - 20, 9);                // 120 zero lengths
    w.put(1, 1);                                    // 'x': length 1
    w.put(0, 1), w.put(509 - 121 - 20, 9);          // 388 zero lengths
    w.put(1, 1);                                    // 509: length 1
    w.put(0, 4), w.put(0, 4);                       // distance: slot 0 only
    w.put(0, 1), w.put(1, 1);                       // 'x', then match 256 at distance 0
    const Bytes expected(257, 'x');
    TempDir dir;
    CodecHarness h;
    EXPECT_EQ(extract(h, lh5(w.finish(), expected)), expected);
}

TEST(Decoder, MatchesReachAcrossChunkEndsAndAroundTheWindow) {
    // 8000 bytes of a pattern, then matches whose sources and targets straddle the chunk end
    // at 8192, and one from 8191 bytes back, which wraps around the window.
    Bytes expected;
    std::vector<std::pair<unsigned, unsigned>> tokens;  // (length, distance) or (0, byte)
    for (unsigned i = 0; i < 8000; ++i) tokens.push_back({0, (i * 37 + i / 91) & 0xFF});
    tokens.push_back({256, 4999});   // 8000..8255: straddles the chunk end
    tokens.push_back({200, 0});      // a run after it
    tokens.push_back({100, 8190});   // from 8456 - 8191 = 265: straddles with the old chunk
    tokens.push_back({3, 8191});     // the farthest distance
    tokens.push_back({77, 5});       // overlapping with period 6
    for (unsigned i = 0; i < 16000; i += 250) tokens.push_back({250, 8191 - i % 4000});
    BlockWriter writer = full_block(static_cast<std::uint16_t>(tokens.size()));
    for (auto [length, value] : tokens) {
        if (length == 0) {
            writer.literal(static_cast<std::uint8_t>(value));
            expected.push_back(static_cast<std::uint8_t>(value));
        } else {
            writer.match(length, value);
            for (unsigned k = 0; k < length; ++k) expected.push_back(expected[expected.size() - value - 1]);
        }
    }
    TempDir dir;
    CodecHarness h;
    const Bytes stream = writer.bits.finish();
    EXPECT_EQ(extract(h, lh5(stream, expected)), expected);
    // -lh4- is read by the same decoder.
    EXPECT_EQ(extract(h, plain_member("-lh4-", stream, expected)), expected);
    EXPECT_EQ(h.err_text(), "");
}

TEST(Decoder, MatchesOfEveryShortOffsetAndLengthAcrossOutputBlocksAndBlocks) {
    // Every distance up to 40 with lengths around the word sizes a copy may use, over some
    // 250 KB in blocks of varying size, so that matches and blocks start at every alignment
    // and straddle the points where the decoder writes its output. The member ends 100 bytes
    // into a last 256-byte match, which has to be cut there.
    const unsigned lengths[] = {3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 100, 256};
    Bytes expected;
    BitWriter bits;
    std::minstd_rand random(7);
    BlockWriter writer;
    unsigned block = 0;
    const auto next_block = [&](std::uint16_t size) {
        writer.start_block(size, full_code_lengths(), full_distance_lengths());
        block = size;
    };
    next_block(1);
    writer.literal(0x5A);
    expected.push_back(0x5A);
    block = 0;
    for (unsigned round = 0; round < 16; ++round) {
        for (unsigned distance = 0; distance < 40; ++distance) {
            for (unsigned length : lengths) {
                if (block == 0) next_block(static_cast<std::uint16_t>(1 + random() % 300));
                if (random() % 3 == 0) {
                    const auto b = static_cast<std::uint8_t>(random());
                    writer.literal(b);
                    expected.push_back(b);
                } else {
                    const unsigned d = std::min<unsigned>(distance, static_cast<unsigned>(expected.size()) - 1);
                    writer.match(length, d);
                    for (unsigned k = 0; k < length; ++k) expected.push_back(expected[expected.size() - d - 1]);
                }
                --block;
            }
        }
    }
    while (block != 1) {
        writer.literal('q');
        expected.push_back('q');
        --block;
    }
    writer.match(256, 1234);
    for (unsigned k = 0; k < 100; ++k) expected.push_back(expected[expected.size() - 1235]);
    ASSERT_GT(expected.size(), 3 * lzh::kOutputBlock);
    TempDir dir;
    CodecHarness h;
    EXPECT_EQ(fatal_of(h, lh5(writer.bits.finish(), expected)), "");
    EXPECT_EQ(read_file("original.tmp"), expected);
    EXPECT_EQ(h.err_text(), "");
}

TEST(Decoder, MissingBytesReadAsOnesAndAMemberNeedingBitsPastItsDataIsDamaged) {
    // A code of two literals: 'a' is the bit 0, 'b' the bit 1.
    BitWriter w;
    w.put(40, 16);
    w.put(4, 5);
    w.put_length(0), w.put_length(0), w.put_length(1);
    w.put(0, 2);
    w.put_length(1);
    w.put('b' + 1, 9);
    w.put(0, 1), w.put('a' - 20, 9);  // 97 zero lengths
    w.put(1, 1), w.put(1, 1);          // 'a' and 'b': length 1
    w.put(0, 4), w.put(0, 4);
    const unsigned header_bits = 16 + 5 + 9 + 2 + 3 + 9 + 1 + 9 + 1 + 1 + 8;
    const Bytes header = w.finish();
    const unsigned pad = static_cast<unsigned>(header.size() * 8 - header_bits);  // zero bits: 'a'
    const auto member_of = [](const Bytes& stream, const Bytes& original) {
        return plain_member_sizes("-lh5-", stream, static_cast<std::uint32_t>(original.size()),
                                  lzh::crc16(original.data(), original.size()));
    };
    TempDir dir;

    // The member claims two more bytes than the file has: they read as 0xFF.
    Bytes expected(pad, 'a');
    expected.insert(expected.end(), 16, 'b');
    const auto short_file = [&](const Bytes& original) {
        Bytes file = member_of(header, original);
        file.pop_back();  // no end byte either: the file ends inside the data
        write_u32(&file[7], static_cast<std::uint32_t>(header.size() + 2));
        return file;
    };
    {
        CodecHarness h;
        EXPECT_EQ(extract(h, short_file(expected)), expected);
    }
    // One byte more than those bits give: the zero bits behind the data are not taken for it.
    Bytes one_more = expected;
    one_more.push_back('a');
    {
        CodecHarness h;
        EXPECT_EQ(fatal_of(h, short_file(one_more)), "Bad table");
        EXPECT_FALSE(exists("original.tmp"));
    }

    // Bytes past the compressed size are never read: the 0xFF bytes there give no 'b'.
    Bytes stream = header;
    stream.push_back(0xFF);
    Bytes expected_one(pad, 'a');
    expected_one.insert(expected_one.end(), 8, 'b');
    for (const std::size_t extra : {0, 1, 20}) {
        Bytes original = expected_one;
        original.resize(expected_one.size() + extra, 'b');
        Bytes member = member_of(stream, original);
        member.insert(member.end() - 1, {0xFF, 0xFF, 0xFF});
        CodecHarness h;
        if (extra == 0) {
            EXPECT_EQ(extract(h, member), expected_one);
        } else {
            EXPECT_EQ(fatal_of(h, member), "Bad table") << extra;
            EXPECT_FALSE(exists("original.tmp")) << extra;
        }
    }
}

TEST(Decoder, AMemberWhoseDataIsUsedUpStopsBeforeWritingWhatTheZerosBehindItGive) {
    // A zero compressed size under a large original size (a damaged size field): the zero bits
    // would decode to zeros for ever. Found by fuzzing whole runs: a 2 Mbit image whose member
    // said 0x8500FEDC bytes made a run decode gigabytes.
    TempDir dir;
    for (const std::uint32_t claimed : {0x100u, 0x20000u, 0x8500FEDCu}) {
        const Bytes member = plain_member_sizes("-lh5-", {}, claimed, 0);
        CodecHarness h;
        EXPECT_EQ(fatal_of(h, member), "Bad table") << claimed;
        EXPECT_FALSE(exists("original.tmp")) << claimed;
    }
    // A sound member that claims more than its caller allows is damaged before it is decoded.
    BlockWriter w = full_block(1);
    w.literal('x');
    const Bytes sound = lh5(w.bits.finish(), {'x'});
    {
        CodecHarness h;
        EXPECT_EQ(extract(h, sound, 1), Bytes{'x'});
        try {
            lzh::extract_file_to_decoded_file(h.codec, "m.lzh", 0);
            ADD_FAILURE() << "no fatal error";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.message, "Bad table");
        }
        EXPECT_FALSE(exists("original.tmp"));
    }
}

TEST(Decoder, InvalidStreamsEndAsBadTable) {
    struct Case {
        const char* what;
        void (*write)(BitWriter&);
    };
    // Each writes one block header (or its start) after a block size of 1.
    const Case cases[] = {
        {"code-length count above 19", [](BitWriter& w) { w.put(20, 5); }},
        {"code-length one-symbol outside the alphabet", [](BitWriter& w) { w.put(0, 5), w.put(19, 5); }},
        {"code length above 16", [](BitWriter& w) { w.put(1, 5), w.put(0x3FFE, 14); }},
        {"code-length lengths all zero", [](BitWriter& w) {
             w.put(3, 5), w.put_length(0), w.put_length(0), w.put_length(0), w.put(0, 2);
         }},
        {"code-length code passing only by wrapping", [](BitWriter& w) {
             w.put(4, 5), w.put_length(1), w.put_length(1), w.put_length(1), w.put(0, 2), w.put_length(1);
         }},
        {"incomplete code-length code", [](BitWriter& w) {
             w.put(2, 5), w.put_length(2), w.put_length(2);
         }},
        {"literal count above 510", [](BitWriter& w) { w.put(0, 5), w.put(3, 5), w.put(511, 9); }},
        {"literal one-symbol outside the alphabet", [](BitWriter& w) {
             w.put(0, 5), w.put(3, 5), w.put(0, 9), w.put(510, 9);
         }},
        {"zero run past the end of the lengths", [](BitWriter& w) {
             // The code-length code is symbol 2 alone: each item is a run of 20 + 9 bits.
             w.put(0, 5), w.put(2, 5), w.put(510, 9), w.put(500, 9), w.put(0, 9);
         }},
        {"literal lengths all zero", [](BitWriter& w) {
             w.put(0, 5), w.put(0, 5), w.put(5, 9);  // five single zeros
         }},
        {"distance count above 14", [](BitWriter& w) {
             w.put(0, 5), w.put(3, 5), w.put(0, 9), w.put('a', 9), w.put(15, 4);
         }},
        {"distance one-symbol outside the alphabet", [](BitWriter& w) {
             w.put(0, 5), w.put(3, 5), w.put(0, 9), w.put('a', 9), w.put(0, 4), w.put(14, 4);
         }},
        {"a match before the first byte", [](BitWriter& w) {
             w.put(0, 5), w.put(3, 5), w.put(0, 9), w.put(300, 9), w.put(0, 4), w.put(0, 4);
         }},
    };
    TempDir dir;
    CodecHarness h;  // one codec throughout: a failed block must not spoil the next member
    const Bytes abc = text_bytes("abc");
    for (const Case& c : cases) {
        BitWriter w;
        w.put(1, 16);
        c.write(w);
        w.put(0, 16);
        EXPECT_EQ(fatal_of(h, lh5(w.finish(), Bytes(100, 'a'))), "Bad table") << c.what;
        EXPECT_EQ(h.out_text(), "");
    }
    BlockWriter good = full_block(4);
    for (std::uint8_t b : abc) good.literal(b);
    good.match(3, 2);
    const Bytes expected = text_bytes("abcabc");
    EXPECT_EQ(extract(h, lh5(good.bits.finish(), expected)), expected);
}

TEST(Decoder, LongCodesGoThroughTheSubtrees) {
    // Lengths 1 to 14 for literals 0 to 13, 15 for literal 14 and for symbol 509 (256 bytes):
    // literals 12 to 14 and the match symbol lie beyond the 12-bit table. Distance slots 0 to 11
    // get lengths 1 to 12 and slots 12 and 13 length 13, beyond the 8-bit table.
    std::vector<unsigned> code(lzh::kCodeSymbols, 0);
    for (unsigned s = 0; s < 14; ++s) code[s] = s + 1;
    code[14] = code[509] = 15;
    std::vector<unsigned> distance(lzh::kPosSymbols, 0);
    for (unsigned j = 0; j < 12; ++j) distance[j] = j + 1;
    distance[12] = distance[13] = 13;
    const unsigned literals[] = {0, 14, 13, 12, 1, 14, 0};
    const unsigned distances[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4100, 3000, 6, 5000};
    BlockWriter w;
    w.start_block(static_cast<std::uint16_t>(std::size(literals) + std::size(distances)), code, distance);
    Bytes expected;
    for (unsigned b : literals) {
        w.literal(static_cast<std::uint8_t>(b));
        expected.push_back(static_cast<std::uint8_t>(b));
    }
    for (unsigned d : distances) {
        w.match(256, d);
        for (unsigned k = 0; k < 256; ++k) expected.push_back(expected[expected.size() - d - 1]);
    }
    TempDir dir;
    CodecHarness h;
    EXPECT_EQ(extract(h, lh5(w.bits.finish(), expected)), expected);
}

TEST(Decoder, DecodesFromMemory) {
    BlockWriter w = full_block(3);
    w.literal('z'), w.literal('y'), w.match(10, 1);
    const Bytes stream = w.bits.finish();
    lzh::Decoder decoder;
    const lzh::MemberDecode decoded =
        decoder.decode_data(stream, '5', static_cast<std::uint32_t>(stream.size()), 12);
    EXPECT_TRUE(decoded.decoded());
    EXPECT_EQ(decoded.data, text_bytes("zyzyzyzyzyzy"));
    EXPECT_EQ(decoded.crc, lzh::crc16(decoded.data.data(), decoded.data.size()));
    EXPECT_FALSE(decoded.stored_crc);
}

namespace {

// Completes literal/length lengths into a code (Kraft sum exactly 1) by giving unused literals
// the lengths that are missing, so that the lengths given stay as they are.
std::vector<unsigned> complete_code(std::vector<unsigned> lengths) {
    std::uint32_t kraft = 0;
    for (unsigned len : lengths)
        if (len != 0) kraft += 1u << (16 - len);
    EXPECT_LE(kraft, 1u << 16);
    const std::uint32_t deficit = (1u << 16) - kraft;
    unsigned filler = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        if ((deficit & (1u << (16 - len))) == 0) continue;
        while (filler < 256 && lengths[filler] != 0) ++filler;
        EXPECT_LT(filler, 256u);
        if (filler < 256) lengths[filler] = len;
    }
    return lengths;
}

// Distance-slot lengths, checked to form a complete code.
std::vector<unsigned> slots(const std::vector<unsigned>& lengths) {
    std::uint32_t kraft = 0;
    for (unsigned len : lengths)
        if (len != 0) kraft += 1u << (16 - len);
    EXPECT_EQ(kraft, 1u << 16);
    EXPECT_EQ(lengths.size(), static_cast<std::size_t>(lzh::kPosSymbols));
    return lengths;
}

// The smallest and largest distance (offset - 1) of a slot.
unsigned slot_first(unsigned slot) { return slot < 2 ? slot : 1u << (slot - 1); }
unsigned slot_last(unsigned slot) { return slot < 2 ? slot : (1u << slot) - 1; }

// Writes `count` random symbols from the codes the writer was last started with (`code` and
// `distance` are those lengths, one-symbol sets included) and appends what they decode to.
// Matches take a random distance in a random slot that the output so far can serve.
void random_tokens(BlockWriter& w, Bytes& expected, unsigned count, const std::vector<unsigned>& code,
                   const std::vector<unsigned>& distance, std::minstd_rand& random) {
    std::vector<unsigned> literals, lengths, slots;
    for (unsigned s = 0; s < code.size(); ++s)
        if (code[s] != 0) (s < 256 ? literals : lengths).push_back(s);
    for (unsigned j = 0; j < distance.size(); ++j)
        if (distance[j] != 0) slots.push_back(j);
    for (unsigned i = 0; i < count; ++i) {
        std::vector<unsigned> usable;
        for (unsigned j : slots)
            if (slot_first(j) < expected.size()) usable.push_back(j);
        const bool literal = lengths.empty() || usable.empty() || (!literals.empty() && random() % 2 == 0);
        if (literal) {
            const auto b = static_cast<std::uint8_t>(literals[random() % literals.size()]);
            w.literal(b);
            expected.push_back(b);
            continue;
        }
        const unsigned length = lengths[random() % lengths.size()] - 253;
        const unsigned slot = usable[random() % usable.size()];
        const unsigned last = std::min<unsigned>(slot_last(slot), static_cast<unsigned>(expected.size()) - 1);
        const unsigned d = slot_first(slot) + static_cast<unsigned>(random() % (last - slot_first(slot) + 1));
        w.match(length, d);
        for (unsigned k = 0; k < length; ++k) expected.push_back(expected[expected.size() - d - 1]);
    }
}

struct CodeShape {
    const char* what;
    std::vector<unsigned> code;      // 510 lengths
    std::vector<unsigned> distance;  // 14 lengths
};

// Literal/length lengths: `literal_length` for `literals` bytes, then the given lengths for
// match lengths around the word copies' sizes, completed into a code.
std::vector<unsigned> code_with(unsigned literals, unsigned literal_length, const std::vector<unsigned>& matches) {
    const unsigned match_lengths[] = {17, 16, 3, 32, 33, 15, 4, 31, 48, 100, 256, 255};
    std::vector<unsigned> lengths(lzh::kCodeSymbols, 0);
    for (unsigned b = 0; b < literals; ++b) lengths[b * 7 % 256] = literal_length;
    for (std::size_t m = 0; m < matches.size(); ++m) lengths[match_lengths[m] + 253] = matches[m];
    return complete_code(lengths);
}

std::vector<CodeShape> code_shapes() {
    std::vector<unsigned> one_slot(lzh::kPosSymbols, 0);
    std::vector<unsigned> one_far_slot = one_slot;
    one_slot[0] = 1;
    one_far_slot[13] = 1;
    std::vector<unsigned> one_match(lzh::kCodeSymbols, 0);
    one_match[33 + 253] = 1;
    return {
        {"short match codes with short slot codes", code_with(40, 8, {2, 3, 4, 5, 6, 6, 7, 7}),
         slots({3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 6, 6})},
        {"match codes of every length to 12 bits", code_with(60, 9, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
         slots({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13})},
        {"slot codes past the 8-bit table", code_with(10, 7, {2, 3, 4, 4, 12, 12}),
         slots({13, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1})},
        {"match codes just short of the table bits", code_with(200, 9, {10, 11, 11, 12, 12, 12, 9, 9}),
         slots({3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4})},
        {"one-symbol distance code, the first slot", code_with(30, 8, {3, 6, 9, 12, 12}), one_slot},
        {"one-symbol distance code, the farthest slot", code_with(30, 8, {1, 5, 11, 12, 12}), one_far_slot},
        {"one-symbol literal/length code that is a match", one_match,
         slots({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13})},
    };
}

}  // namespace

TEST(Decoder, MatchesDecodeWhetherOrNotTheirSlotCodeFitsTheirTableEntry) {
    // Each shape in blocks that alternate with the full codes, one code at a time: a
    // literal/length table built for one distance code must not outlive it. The first block seeds the window with literals,
    // so that a one-symbol match code has something to copy; the member runs past the first
    // 64 KB, where matches are no longer checked against the member's start.
    for (const CodeShape& shape : code_shapes()) {
        std::minstd_rand random(11);
        BlockWriter w;
        Bytes expected;
        w.start_block(200, full_code_lengths(), full_distance_lengths());
        for (unsigned i = 0; i < 200; ++i) {
            const auto b = static_cast<std::uint8_t>(random());
            w.literal(b);
            expected.push_back(b);
        }
        for (unsigned round = 0; round < 6; ++round) {
            const auto size = static_cast<std::uint16_t>(500 + random() % 2000);
            w.start_block(size, shape.code, shape.distance);
            random_tokens(w, expected, size, shape.code, shape.distance, random);
            w.start_block(300, shape.code, full_distance_lengths());
            random_tokens(w, expected, 300, shape.code, full_distance_lengths(), random);
            w.start_block(100, full_code_lengths(), shape.distance);
            random_tokens(w, expected, 100, full_code_lengths(), shape.distance, random);
        }
        ASSERT_GT(expected.size(), lzh::kOutputBlock) << shape.what;
        TempDir dir;
        CodecHarness h;
        EXPECT_EQ(fatal_of(h, lh5(w.bits.finish(), expected)), "") << shape.what;
        EXPECT_EQ(read_file("original.tmp"), expected) << shape.what;
        EXPECT_EQ(h.err_text(), "") << shape.what;
    }
}

TEST(Decoder, AMatchReachingBehindTheFirstByteIsBadWhicheverWayItDecodes) {
    // After 20 literals: a match from 20 bytes back is fine, one from 21 is not (length 17). The distance
    // code decides how the match decodes: in one table lookup, with its slot code after it,
    // or with a slot code past the 8-bit table.
    struct Case {
        const char* what;
        std::vector<unsigned> match_lengths;  // as code_with takes them; the first is for length 17
        std::vector<unsigned> distance;
    };
    const Case cases[] = {
        {"slot code in the entry", {2, 3}, slots({3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 6, 6})},
        {"slot code after a 12-bit match code", {12, 12}, slots({3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4})},
        // Distance 19 and 20 are in slot 5, here with a 9-bit code.
        {"slot code past the 8-bit table", {2, 3}, slots({1, 2, 3, 4, 6, 9, 7, 8, 5, 10, 11, 12, 13, 13})},
    };
    TempDir dir;
    CodecHarness h;
    for (const Case& c : cases) {
        const std::vector<unsigned> code = code_with(20, 8, c.match_lengths);
        for (unsigned distance : {19u, 20u}) {
            BlockWriter w;
            w.start_block(21, code, c.distance);
            Bytes expected;
            for (unsigned i = 0; i < 20; ++i) {
                const auto b = static_cast<std::uint8_t>(i * 7 % 256);
                w.literal(b);
                expected.push_back(b);
            }
            w.match(17, distance);
            if (distance < 20)
                for (unsigned k = 0; k < 17; ++k) expected.push_back(expected[expected.size() - distance - 1]);
            const std::string fatal = fatal_of(h, lh5(w.bits.finish(), distance < 20 ? expected : Bytes(37, 0)));
            EXPECT_EQ(fatal, distance < 20 ? "" : "Bad table") << c.what << " " << distance;
            if (distance < 20) {
                EXPECT_EQ(read_file("original.tmp"), expected) << c.what;
            }
        }
    }
}

TEST(Decoder, TheRunStopsAtTheSymbolThatReachesTheMembersEnd) {
    // Members that end inside a 256-byte match, at sizes about the points where the decoder
    // writes its output. The block goes on with a match from before the member's first byte,
    // which a decoder that read on past the end would take for a bad table; below kDictSize
    // that match is out of reach.
    const std::size_t sizes[] = {1, 2, 300, 4095, lzh::kDictSize - 1,
                                 lzh::kOutputBlock - 1, lzh::kOutputBlock, lzh::kOutputBlock + 1,
                                 lzh::kOutputBlock + lzh::kOutputSlack - 1, lzh::kOutputBlock + lzh::kOutputSlack,
                                 lzh::kOutputBlock + lzh::kOutputSlack + 1, 2 * lzh::kOutputBlock + 77};
    TempDir dir;
    CodecHarness h;
    for (std::size_t size : sizes) {
        std::minstd_rand random(static_cast<unsigned>(size));
        std::vector<std::pair<unsigned, unsigned>> tokens;  // (length, distance) or (0, byte)
        Bytes expected;
        while (expected.size() < size) {
            if (expected.empty() || random() % 4 == 0) {
                const auto b = static_cast<std::uint8_t>(random());
                tokens.push_back({0, b});
                expected.push_back(b);
            } else {
                const unsigned d = static_cast<unsigned>(random() % std::min<std::size_t>(expected.size(), 40));
                tokens.push_back({256, d});
                for (unsigned k = 0; k < 256; ++k) expected.push_back(expected[expected.size() - d - 1]);
            }
        }
        expected.resize(size);
        tokens.push_back({3, static_cast<unsigned>(std::min<std::size_t>(size, lzh::kDictSize - 1))});
        for (unsigned i = 0; i < 40; ++i) tokens.push_back({0, 'z'});
        BlockWriter w = full_block(static_cast<std::uint16_t>(tokens.size()));
        for (auto [length, value] : tokens) {
            if (length == 0)
                w.literal(static_cast<std::uint8_t>(value));
            else
                w.match(length, value);
        }
        EXPECT_EQ(fatal_of(h, lh5(w.bits.finish(), expected)), "") << size;
        EXPECT_EQ(read_file("original.tmp"), expected) << size;
        EXPECT_EQ(h.err_text(), "") << size;
    }
}

TEST(Decoder, RunsOfTheLongestMatchFillTheOutputBufferToItsEnd) {
    // Every symbol after the first writes 256 bytes, so that each stretch of output between
    // writes goes as far past kOutputBlock as the decoder lets it; under AddressSanitizer a
    // limit that let it go farther than the buffer has room for shows.
    const std::size_t size = 3 * (lzh::kOutputBlock + lzh::kOutputSlack) + 1000;
    const auto symbols = static_cast<std::uint16_t>(1 + (size - 1 + 255) / 256);
    BlockWriter w = full_block(symbols);
    w.literal('r');
    for (unsigned i = 1; i < symbols; ++i) w.match(256, 0);
    TempDir dir;
    CodecHarness h;
    const Bytes expected(size, 'r');
    EXPECT_EQ(fatal_of(h, lh5(w.bits.finish(), expected)), "");
    EXPECT_EQ(read_file("original.tmp"), expected);
}

TEST(Decoder, EachDamageComesBackAsItsStatusAndTheRunsMessage) {
    const Bytes abc = text_bytes("abc");
    const Bytes stored_abc = plain_member("-lh0-", abc, abc);
    BlockWriter one_x = full_block(1);
    one_x.literal('x');
    const Bytes sound_x = lh5(one_x.bits.finish(), {'x'});
    // A block header that gives lengths for 511 literal/length codes, one more than there are.
    BitWriter too_many_codes;
    too_many_codes.put(1, 16), too_many_codes.put(0, 5), too_many_codes.put(3, 5), too_many_codes.put(511, 9);
    struct Case {
        const char* what;
        Bytes member;
        std::uint32_t limit;
        lzh::DecodeStatus status;
        bool in_header;
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, UINT32_MAX, lzh::DecodeStatus::no_member, true, "No member in FILE_BUF.BIN file"},
        {"end mark first", {0x00, 0x1E}, UINT32_MAX, lzh::DecodeStatus::no_member, true,
         "No member in FILE_BUF.BIN file"},
        {"only the size byte", {0x1E}, UINT32_MAX, lzh::DecodeStatus::header_cut_short, true,
         "Can't read FILE_BUF.BIN file"},
        {"header cut short", Bytes(stored_abc.begin(), stored_abc.begin() + 20), UINT32_MAX,
         lzh::DecodeStatus::header_cut_short, true, "Can't read FILE_BUF.BIN file"},
        {"header too short for its sizes", {0x05, 0x00, '-', 'l', 'h', '0', '-'}, UINT32_MAX,
         lzh::DecodeStatus::header_too_short, true, "Bad header in FILE_BUF.BIN file"},
        {"stored data cut short", Bytes(stored_abc.begin(), stored_abc.end() - 2), UINT32_MAX,
         lzh::DecodeStatus::stored_cut_short, false, "Can't read"},
        {"more than the caller allows", sound_x, 0, lzh::DecodeStatus::too_large, false, "Bad table"},
        {"a damaged block header", lh5(too_many_codes.finish(), abc), UINT32_MAX, lzh::DecodeStatus::bad_table, false,
         "Bad table"},
        {"an unknown method", plain_member("-lh1-", abc, abc), UINT32_MAX, lzh::DecodeStatus::unknown_method, false, ""},
    };
    lzh::Decoder decoder;  // one throughout: a damaged member must not spoil the next
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const lzh::MemberDecode decoded = decoder.decode_member(c.member, c.limit);
        EXPECT_EQ(decoded.status, c.status);
        EXPECT_EQ(decoded.failed_in_header(), c.in_header);
        EXPECT_EQ(decoded.message("FILE_BUF.BIN"), c.message);
        EXPECT_FALSE(decoded.decoded());
        EXPECT_TRUE(decoded.data.empty());
    }
    const lzh::MemberDecode unknown = decoder.decode_member(plain_member("-lh1-", abc, abc));
    EXPECT_EQ(unknown.method_byte, '1');
    const lzh::MemberDecode sound = decoder.decode_member(sound_x, 1);
    EXPECT_TRUE(sound.decoded());
    EXPECT_TRUE(sound.crc_ok());
    EXPECT_EQ(sound.data, Bytes{'x'});
    EXPECT_EQ(sound.message("FILE_BUF.BIN"), "");
}

TEST(Decoder, AWrongCrcStillDecodesAndSaysSo) {
    lzh::Decoder decoder;
    const Bytes data = text_bytes("hello");
    const lzh::MemberDecode decoded = decoder.decode_member(plain_member_sizes("-lh0-", data, 5, 0x1234));
    EXPECT_TRUE(decoded.decoded());
    EXPECT_FALSE(decoded.crc_ok());
    EXPECT_EQ(decoded.stored_crc, 0x1234);
    EXPECT_EQ(decoded.crc, lzh::crc16(data.data(), data.size()));
    EXPECT_EQ(decoded.data, data);
}

TEST(Decoder, ADamagedMemberKeepsTheWholeBlocksDecodedBeforeTheDamage) {
    // What a file would have received before the run ended: the extraction writes these, so
    // that a disk that fills up first is told as such.
    Bytes data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + i / 97);
    const Bytes member = plain_member("-lh0-", data, data);
    lzh::Decoder decoder;
    const lzh::MemberDecode cut = decoder.decode_member(Bytes(member.begin(), member.end() - 3000));
    EXPECT_EQ(cut.status, lzh::DecodeStatus::stored_cut_short);
    EXPECT_EQ(cut.data, Bytes(data.begin(), data.begin() + 2 * lzh::kDictSize));
}

TEST(Decoder, ALookAtAMemberCutsItToTheLimit) {
    Bytes data(3000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
    BlockWriter w = full_block(static_cast<std::uint16_t>(data.size()));
    for (std::uint8_t b : data) w.literal(b);
    lzh::Decoder decoder;
    for (const Bytes& member : {plain_member("-lh0-", data, data), lh5(w.bits.finish(), data)}) {
        const lzh::MemberDecode refused = decoder.decode_member(member, 1000);
        const lzh::MemberDecode cut = decoder.decode_member(member, 1000, lzh::Oversize::cut);
        EXPECT_TRUE(cut.decoded());
        EXPECT_EQ(cut.data, Bytes(data.begin(), data.begin() + 1000));
        // A stored member is bounded by its bytes: the limit refuses only compressed ones.
        if (member[5] == '0') {
            EXPECT_EQ(refused.data, data);
        } else {
            EXPECT_EQ(refused.status, lzh::DecodeStatus::too_large);
        }
    }
}

TEST(Extraction, NothingIsWrittenForAHeaderThatCannotBeReadAndADamagedMemberLeavesNoFile) {
    TempDir dir;
    CodecHarness h;
    write_text("original.tmp", "left by an earlier option");
    EXPECT_EQ(fatal_of(h, {0x1E}), "Can't read m.lzh file");
    EXPECT_EQ(read_file("original.tmp"), text_bytes("left by an earlier option"));
    const Bytes abc = text_bytes("abc");
    const Bytes stored_abc = plain_member("-lh0-", abc, abc);
    EXPECT_EQ(fatal_of(h, Bytes(stored_abc.begin(), stored_abc.end() - 2)), "Can't read");
    EXPECT_FALSE(exists("original.tmp"));
}

TEST(Decoder, AStoredMemberClaimingMoreThanItHoldsIsNotGivenRoomForTheClaim) {
    // A damaged header may claim up to 4 GB; the bytes behind it bound what a stored member gives.
    const Bytes abc = text_bytes("abc");
    const Bytes member = plain_member_sizes("-lh0-", abc, 0xFFFFFFF0u, 0);
    lzh::Decoder decoder;
    const lzh::MemberDecode decoded = decoder.decode_member(member);
    EXPECT_EQ(decoded.status, lzh::DecodeStatus::stored_cut_short);
    EXPECT_LE(decoded.data.capacity(), member.size());
}
