#pragma once
// The LZH codec's shared state and its two entry points.
//
// One Codec serves the whole run; one member is encoded or decoded at a time. The rest of the
// program talks to it only through named files in the current directory and archive_name:
//   extract_scratch_member  decodes the first member of the file named by archive_name into
//                           "original.tmp";
//   write_scratch_member    packs a file into a fresh one-member archive and puts it in place
//                           of the file named by archive_name ("bios.rom").
// A fatal codec error throws FatalError (see fatal.h) after the codec has put its message in
// it; the exit handlers the codec registered remove its temporary file.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pakex/files.h"

namespace pakex::platform { class Console; class ExitHandlers; }

namespace pakex::lzh {

// -lh5- parameters, the same for both directions.
constexpr int DICT_BITS = 13;
constexpr int DICT_SIZE = 1 << DICT_BITS;  // 8192
constexpr int MIN_MATCH = 3;
constexpr int MAX_MATCH = 256;
constexpr int CODE_SYMBOLS = 510;  // 256 literals + 254 match lengths
constexpr int POS_SYMBOLS = DICT_BITS + 1;  // 14
constexpr int LEN_SYMBOLS = 19;
constexpr int CODE_COUNT_BITS = 9;
constexpr int POS_COUNT_BITS = 4;
constexpr int LEN_COUNT_BITS = 5;
constexpr int CODE_TABLE_BITS = 12;
constexpr int AUX_TABLE_BITS = 8;
constexpr int TREE_NODES = 2 * CODE_SYMBOLS - 1;  // 1019

struct DecoderState;  // decoder.h
struct EncoderState;  // encoder_state.h

class Codec {
public:
    Codec(platform::Console& console, platform::ExitHandlers& exit_handlers);
    ~Codec();
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    platform::Console& console;
    platform::ExitHandlers& exit_handlers;

    std::array<std::uint16_t, 256> crc_table{};
    std::uint16_t running_crc = 0;
    std::uint32_t original_size = 0;
    std::uint32_t compressed_size = 0;
    std::string archive_name = "bios.rom";
    platform::Stream archive_stream;
    platform::Stream output_stream;
    std::array<std::uint16_t, TREE_NODES> tree_left{};
    std::array<std::uint16_t, TREE_NODES> tree_right{};

    // Set: write_scratch_member keeps in packed_archive the bytes of the archive it puts in
    // place, so that the caller need not read them back.
    bool keep_packed_archive = false;
    platform::WrittenCopy packed_archive;

    std::unique_ptr<DecoderState> decoder;  // made on first use
    std::unique_ptr<EncoderState> encoder;  // made on first use

    void build_crc_table();
    void update_crc(const std::uint8_t* bytes, std::size_t count);
    // One buffered read of up to `count` bytes; counts them into original_size and running_crc.
    std::size_t read_block_crc(std::uint8_t* buffer, std::size_t count, platform::Stream& stream);
    // The counting half of read_block_crc, for bytes read ahead of the point where they count.
    void count_block_crc(const std::uint8_t* buffer, std::size_t got);
    // One buffered write; a short write is fatal ("Unable to write"). Folds the bytes into
    // running_crc after writing them.
    void write_block_crc(const std::uint8_t* buffer, std::size_t count, platform::Stream& stream);
    // Prints nothing itself: throws FatalError carrying `message`, which main prints as "%s\n"
    // on standard output before it runs the exit handlers and ends with status 1.
    [[noreturn]] void codec_fatal(const char* message);
};

// CRC-16/ARC of a byte string (for tests and the archive tool).
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count);

// Decodes the first member of the file named by codec.archive_name into "original.tmp". A
// compressed member that claims more than `largest_original_size` bytes is damaged ("Bad
// table"), before anything is decoded: a -lh5- stream may expand to 16 MiB per 52 bits (a
// block of 65536 one-symbol matches of 256 bytes; real archives reach 17000 to 1), so only
// the caller, who knows what the member is, can bound the work by what it may hold. Stored
// members are copied from the file, which bounds them. When the extraction ends with a fatal
// error no "original.tmp" is left behind.
void extract_scratch_member(Codec& codec, std::uint32_t largest_original_size = UINT32_MAX);

// Packs `source_file` into a fresh one-member archive and puts it in place of the file named
// by codec.archive_name. `member_name` null: the member carries source_file as its name.
// When the source cannot be opened, prints "Can't open %s\n" on standard error, empties
// source_file and leaves the archive as it was.
void write_scratch_member(Codec& codec, std::string& source_file, bool show_progress,
                          const std::string* member_name, std::string_view load_address_text);

}  // namespace pakex::lzh
