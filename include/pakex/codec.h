#pragma once
// The LZH codec, from memory to memory.
//
// A Decoder turns the first member of an archive's bytes into the member's data; an Encoder
// turns bytes into a one-member archive (the member and the end byte). Each keeps its own state
// for as long as it lives, one member at a time. Neither touches a file or the console: what
// the codec has to say while it packs goes through Diagnostics, and everything else comes back
// in the result, for the caller to print in its own words and to write where it belongs (see
// archive_files.h for the files a run writes).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pakex::lzh {

struct Codec;  // codec_core.h: the state one Encoder or one Decoder works on
class ByteSource;  // byte_streams.h: the encoder's input, from memory or from a PackSource

// What the encoder tells the user while it packs, in the order it happens.
class Diagnostics {
public:
    // For standard output: "Adding NAME " before a member is packed, " 52.1%\n" after it.
    virtual void progress(std::string_view text) = 0;
    // For standard error: a dot per 8 KB slide of the input, "17" when a code had to be
    // limited to 16 bits.
    virtual void remark(std::string_view text) = 0;

protected:
    ~Diagnostics() = default;
};

enum class DecodeStatus {
    decoded,           // the header was read and the data decoded
    unknown_method,    // a method the extraction does not accept: nothing decoded
    // Failures in the header, before any of the member's data could be written:
    no_member,         // the bytes begin with the end of an archive (or are empty)
    header_cut_short,  // the bytes end inside the header
    header_too_short,  // the header's size leaves no room for the method and sizes
    // Failures in the data:
    too_large,         // a compressed member claims more bytes than the caller allows
    bad_table,         // the compressed stream is damaged
    stored_cut_short,  // the bytes end inside a stored member's data
};

struct MemberDecode {
    DecodeStatus status = DecodeStatus::no_member;
    // The decoded data. After a failure in the data: what was decoded before it, in the whole
    // blocks that the extraction hands on (the bytes a file would have received).
    std::vector<std::uint8_t> data;
    std::uint16_t crc = 0;                    // CRC-16 of `data`
    std::optional<std::uint16_t> stored_crc;  // the CRC the header carries, where the extraction looks for it
    std::uint8_t method_byte = 0;             // the header's method character

    bool decoded() const { return status == DecodeStatus::decoded; }
    bool failed() const { return status > DecodeStatus::unknown_method; }
    bool failed_in_header() const { return failed() && status < DecodeStatus::too_large; }
    // False when the extraction warns "CRC error in %s file".
    bool crc_ok() const { return decoded() && (!stored_crc || *stored_crc == crc); }
    // The run's words for a failure, `archive` naming the file the bytes stand for ("Bad
    // table", "No member in FILE_BUF.BIN file", ...); "" when there is none.
    std::string message(std::string_view archive) const;
};

// What to do with a compressed member that claims more than the limit.
enum class Oversize {
    refuse,  // too_large: a -lh5- stream may expand to 16 MiB per 52 bits (a block of 65536
             // one-symbol matches of 256 bytes; real archives reach 17000 to 1), so only the
             // caller, who knows what the member is, can bound the work by what it may hold
    cut,     // decode only the first `limit` bytes (a look at a member, the fuzzer)
};

// A decoder's input and output block by block, for a caller that streams a large member from
// one file to another rather than holding all of it: the codec calls them and touches no file
// itself.
class DataSource {
public:
    virtual ~DataSource() = default;
    // Up to `count` bytes into `buffer`; fewer only where the data ends.
    virtual std::size_t read(std::uint8_t* buffer, std::size_t count) = 0;
};

// An encoder's input read block by block, so that a large file is never held whole. A member
// the packing does not shrink is stored, and its bytes are read a second time from the start.
class PackSource : public DataSource {
public:
    // Back to the first byte. A source that cannot go back records it, and reads nothing more.
    virtual void rewind() = 0;
    // How many bytes there are to read, when that is known before they are read: it decides
    // whether a large input is worth several threads.
    virtual std::optional<std::uint64_t> length() const = 0;
};

class DataSink {
public:
    virtual ~DataSink() = default;
    virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;
};

// A member header as LHA programs write them: level 0, 1 or 2, with their extended headers.
struct LhaHeader {
    char method = 0;               // '0', '4' or '5'; 0 for a method the decoder does not know
    std::uint8_t method_byte = 0;  // the method's character as the header has it
    std::uint32_t data_size = 0;   // the member's data, without the extended headers
    std::uint32_t original_size = 0;
    std::uint16_t crc = 0;         // of the data, as the header carries it
};

struct LhaHeaderRead {
    std::optional<LhaHeader> header;
    std::string error;  // without a header: "no member", "truncated header", "bad header", ...
};

// Reads the member header at the start of `in` and skips its extended headers, leaving `in` at
// the member's data (for a known method). Unlike the extraction, which only ever meets the
// plain level-1 members the member writer makes, this reads what any LHA program writes. The
// fields of a member of an unknown method are not read past the method.
LhaHeaderRead read_lha_header(DataSource& in);

class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes the member whose header starts at archive[0]. Bytes the member needs beyond the
    // span read as the extraction reads a file that ends early. The span bounds a stored
    // member, so the limit refuses only compressed ones; Oversize::cut cuts both.
    MemberDecode decode_member(std::span<const std::uint8_t> archive,
                               std::uint32_t largest_original_size = UINT32_MAX, Oversize oversize = Oversize::refuse);
    // Decodes member data whose header the caller has read: `method` '0', '4' or '5', the
    // sizes from the header. The result has no stored_crc.
    MemberDecode decode_data(std::span<const std::uint8_t> data, char method, std::uint32_t compressed_size,
                             std::uint32_t original_size);
    // decode_data from `in` to `out` as the data comes: the result holds no data, only its CRC
    // and the status (after a failure `out` has had the whole blocks decoded before it).
    MemberDecode stream_data(DataSource& in, char method, std::uint32_t compressed_size, std::uint32_t original_size,
                             DataSink& out);

private:
    std::unique_ptr<Codec> core_;
};

// How hard the encoder packs.
enum class Packing {
    standard,  // the one greedy-lazy parse the image tool has always written, byte for byte
    // The cheapest parse and block boundaries the encoder can find, at some tens of
    // milliseconds per 64 KB: never larger than `standard`, whose archive it is where it is
    // not smaller. The same -lh5- format, read by every decoder that reads `standard`'s.
    best,
};

// A member to be packed.
struct MemberSpec {
    std::string name;               // the name the member carries
    std::string load_address_text;  // "SSSS:OOOO" as the command line gave it
    // "Adding NAME " and the dots. The ratio line that ends them is the caller's to show, once
    // it knows whether the archive could be written (see EncodedArchive::ratio).
    bool show_progress = false;
    Packing packing = Packing::standard;
};

enum class EncodeRefusal {
    name_too_long,          // more than the header's name field holds
    load_address_too_long,  // more than the load address field is read from
    out_of_memory,          // the encoder's state could not be made
};

struct EncodeProblem {
    EncodeRefusal refusal;
    std::string message;  // the run's words for it
};

struct EncodedArchive {
    std::vector<std::uint8_t> bytes;      // member and end byte; empty when refused
    std::optional<EncodeProblem> problem;
    // The layout of `bytes`: the header (its two lead bytes included), then the data.
    std::size_t header_bytes = 0;
    std::size_t data_bytes = 0;
    bool stored = false;      // the packed data was not shorter than the input
    std::uint32_t ratio = 0;  // packed size per original size in tenths of a percent
};

// The ratio in tenths of a percent, rounded, as the progress shows it (" 52.1%").
std::uint32_t packing_ratio(std::uint32_t compressed, std::uint32_t original);

class Encoder {
public:
    explicit Encoder(Diagnostics& diagnostics);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Why `wanted` cannot be packed; none when it can. Truncating a name or an address would store
    // a module under a wrong one, so they are refused. Makes the encoder's state on first use.
    std::optional<EncodeProblem> check(const MemberSpec& wanted);
    // Packs `data` into a fresh one-member archive; when the packed data would not be shorter
    // than `data`, the member is stored. The state carries over from the members before, as the
    // encoder has always left it.
    EncodedArchive encode(std::span<const std::uint8_t> data, const MemberSpec& wanted);
    // The same from a source read as the packing goes; the archive is the same byte for byte.
    // Packing::best reads all of it first.
    EncodedArchive encode(PackSource& data, const MemberSpec& wanted);

    Codec& core() { return *core_; }  // for the encoder's own units and their tests

private:
    EncodedArchive encode_from(ByteSource source, const MemberSpec& wanted);
    EncodedArchive encode_best(ByteSource source, const MemberSpec& wanted);

    std::unique_ptr<Codec> core_;
};

// CRC-16/ARC of a byte string (for tests and the archive tool).
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t count);

}  // namespace pakex::lzh
