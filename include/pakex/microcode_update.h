#pragma once
// CPU microcode updates in the processor maker's published binary form, as the microcode
// module (type word 0x4001) and the boot block carry them.
//
// An update is a 48-byte header followed by its data and, optionally, an extended signature
// table; all fields are 32-bit little-endian words:
//   0 header version (1)      4 update revision       8 date (BCD, mmddyyyy)
//  12 processor signature    16 checksum             20 loader revision (1)
//  24 processor flags        28 data size (0: 2000)  32 total size           36..47 reserved
// A data size of 0 marks the older 2048-byte form, whose words 32 to 47 are all reserved.
// The 32-bit words of the whole update add up to 0 modulo 2^32. Behind the data an extended
// table may list more signatures: a 20-byte head (count, checksum, 12 reserved bytes) and
// `count` entries of 12 bytes (signature, processor flags, checksum); the words of the table add
// up to 0, and each entry's checksum is the one the update would carry under that signature.
//
// Everything here works on bytes in memory; the callers read and write the files.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pakex::microcode {

constexpr std::uint32_t kHeaderSize = 48;
constexpr std::uint32_t kLegacyDataSize = 2000;
// The whole of an update of the older form, and the block the BIOS's report steps through the
// module and the boot block by.
constexpr std::uint32_t kBlockSize = 2048;
constexpr std::uint32_t kExtendedHeadSize = 20;
constexpr std::uint32_t kExtendedEntrySize = 12;

struct Header {
    std::uint32_t header_version = 0;
    std::uint32_t revision = 0;
    std::uint32_t date = 0;
    std::uint32_t signature = 0;
    std::uint32_t checksum = 0;
    std::uint32_t loader_revision = 0;
    std::uint32_t processor_flags = 0;
    std::uint32_t data_size = 0;   // as it counts: a field of 0 stands for 2000
    std::uint32_t total_size = 0;  // as it counts: 2048 when the data size field is 0
};

// Reads the 48 header bytes at `p`, with the sizes as they count.
Header read_header(const std::uint8_t* p);

// The package name the BIOS's report shows for an update: "SLOT2" when the low byte of the
// processor flags is 4, "PPGA" when it is 0x10, "SLOT1" otherwise. The report prints it in a
// column of five characters.
const char* package_name(std::uint32_t processor_flags);

// The date word (BCD mmddyyyy) as yyyy-mm-dd: every report of an update gives it so.
std::string date_text(std::uint32_t date);

// Sum of the 32-bit little-endian words of bytes [0, count), count a multiple of 4.
std::uint32_t word_sum(const std::uint8_t* bytes, std::size_t count);

struct Signature {
    std::uint32_t signature = 0;
    std::uint32_t processor_flags = 0;
};

struct Update {
    Header header;
    std::vector<std::uint8_t> bytes;      // the whole update, header.total_size bytes
    std::vector<Signature> signatures;    // the header's signature first, then the extended ones
};

// Checks the update that starts `bytes[0, size)` and takes it when it is sound; otherwise the
// reason, in words for a message ("total size 4096 runs past the end (2048 bytes left)").
struct Checked {
    std::optional<Update> update;
    std::string reason;
};
Checked check_update(const std::uint8_t* bytes, std::size_t size);

// A file of one or more updates laid end to end, nothing else. `updates` holds them all, or
// `error` names the file, the update (counted from 1) and its byte offset, and the reason.
struct ParsedFile {
    std::vector<Update> updates;
    std::string error;  // empty when the file was taken whole
};
ParsedFile parse_update_file(const std::uint8_t* bytes, std::size_t size, const std::string& file_name);

// The one judgement of an update that every report of pakex-image gives: sound when
// check_update takes it (header and loader version 1, data and total size consistent, its words
// adding up to 0 over its total size, an extended table that is right). What the BIOS's own
// report lists is more lenient (image_facts.h) and stays as it is.
struct Listed {
    std::size_t offset = 0;   // in the module's content, or in the top 64 KB for the boot block
    Header header;            // the header words as they stand
    bool sound = false;
    bool is_update = true;    // false: a block of 2048 bytes that holds no update header
    std::uint32_t size = 0;   // the bytes it takes: an update's total size, else the block's
    std::string problem;      // why it is not sound, in check_update's words; "" when it is
    std::vector<Signature> signatures;  // a sound update's: the header's first, then the extended ones
};

// The update or block that starts `bytes[0, size)`, judged; none for unused space (a block of
// 0x00 or 0xFF bytes, or fewer bytes than a block of them).
std::optional<Listed> examine_update(const std::uint8_t* bytes, std::size_t size);

// The module's content as a list: each update in turn with its judgement. A stretch that holds
// no update header is passed over in blocks of 2048 bytes (blocks of 0x00 or 0xFF bytes
// silently, as unused space), anything else in it listed as a damaged block.
std::vector<Listed> list_module_updates(const std::uint8_t* bytes, std::size_t size);

// The boot block's updates are found as the BIOS's report finds them (boot_block_update_offsets
// in image_facts.h) and judged by examine_update.

// --- Editing the module's updates ---

// True when the two updates serve a common processor: one signature of each is the same and
// their processor flags share a bit (or are both 0).
bool serve_same_processor(const Update& a, const Update& b);

enum class MergeAction {
    appended,  // no update in the module served its processors
    replaced,  // it replaced the module's older update(s)
    kept,      // the module's update is as new or newer and stays
    forced,    // it replaced a module's update that was as new or newer (--force)
};
struct MergeNote {
    Header added;
    MergeAction action = MergeAction::appended;
    std::vector<Header> others;  // the module's updates it replaced, or the one that stays
};

// Merges `added` into `module` in order: an update replaces those of the module that serve the
// same processor when its revision is higher than all of theirs (revisions compared as signed
// 32-bit numbers, as the processors' loaders do); otherwise they stay, unless `force`.
// Replacing puts the new update where the first replaced one stood; the others are appended.
std::vector<MergeNote> merge_updates(std::vector<Update>& module, const std::vector<Update>& added, bool force);

// Takes out the updates with the processor signature `signature`, all of them or, given
// `flags`, those whose processor flags share a bit with it. Returns the headers taken out.
std::vector<Header> remove_updates(std::vector<Update>& module, std::uint32_t signature,
                                   std::optional<std::uint32_t> flags);

// The module's content: the updates laid end to end, those of 2048 bytes first (in their
// order) so that a loader stepping by 2048 bytes finds each of them, then the longer ones.
std::vector<std::uint8_t> module_content(const std::vector<Update>& module);

// The module's existing content taken back as updates; bytes of 0x00 and 0xFF behind the last
// update are unused space and dropped. `error` tells why the content is not a clean list.
ParsedFile parse_module_content(const std::uint8_t* bytes, std::size_t size);

}  // namespace pakex::microcode
