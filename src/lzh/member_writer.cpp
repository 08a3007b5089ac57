// Member writer: packs one file into a fresh one-member archive (a single level-1 member and
// the end byte) and puts it in place of the file named by archive_name.
#include <memory>

#include "lzh/encoder_state.h"
#include "pakex/console.h"
#include "pakex/exit_handlers.h"
#include "pakex/load_address.h"

namespace pakex::lzh {

namespace {

// Places the data CRC, then writes header_size, the checksum and the header proper at the
// current position of codec.output_stream. The header proper passes through write_block_crc,
// so it is folded into running_crc and a short write is fatal ("Unable to write").
void write_member_header(Codec& codec, member::Draft& header) {
    header.put(member::data_crc_offset(header.name_length()), 2, header.data_crc);
    // The checksum is taken after the CRC is in place, so it covers it.
    const std::uint8_t lead[member::kLeadBytes] = {header.header_size, header.checksum()};
    if (codec.output_stream.write(lead, sizeof lead) < sizeof lead) codec.codec_fatal("Unable to write");
    codec.write_block_crc(header.proper.data(), header.header_size, codec.output_stream);
}

// The source path is held in an 80-byte buffer.
constexpr std::size_t kMaxSourcePath = 79;
constexpr const char* kTempPrefix = "pkx";
constexpr std::size_t kSourceBufferSize = std::size_t{1} << 16;

// What the exit clean-up of one call needs. Shared with the handler so that it stays valid
// after a FatalError has unwound the call; `renamed` keeps the handler from removing a file
// that later took the same name once ours became the scratch archive.
struct TempArchive {
    std::string name;
    bool renamed = false;
};

void store_member_data(Codec& codec, EncoderState& es) {
    codec.original_size = 0;
    codec.running_crc = 0;
    for (;;) {
        const std::size_t got = es.source_stream.read(es.store_buffer.data(), es.store_buffer.size());
        if (got == 0) break;
        codec.write_block_crc(es.store_buffer.data(), got, codec.output_stream);
        codec.original_size += static_cast<std::uint32_t>(got);
    }
    codec.compressed_size = codec.original_size;
}

bool pack_member(Codec& codec, EncoderState& es, const std::string& source_file, const std::string& member_name,
                 bool show_progress) {
    es.source_stream = platform::Stream::open(source_file, "rb");
    if (!es.source_stream) {
        codec.console.diagnostic("Can't open " + source_file + "\n");
        return false;
    }
    // A module in one read rather than two a slide.
    es.source_stream.set_buffer_size(kSourceBufferSize);
    if (show_progress) codec.console.printf("Adding %s ", member_name.c_str());
    member::Draft& header = es.header;
    const long header_pos = codec.output_stream.tell();
    const auto name_length = static_cast<std::uint32_t>(member_name.size());
    header.header_size = static_cast<std::uint8_t>(member::header_size_for(name_length));
    header.put(member::kNameLength, 1, name_length);
    std::copy(member_name.begin(), member_name.end(), header.proper.begin() + member::in_proper(member::kName));
    std::copy_n("-lh5-", 5, header.proper.begin() + member::in_proper(member::kMethod));
    write_member_header(codec, header);  // placeholder of the final length
    const long data_pos = codec.output_stream.tell();

    codec.compressed_size = 0;
    codec.original_size = 0;
    es.store_fallback = false;
    codec.running_crc = 0;  // drops the header bytes folded in above
    encode_member_data(codec, show_progress);
    if (es.store_fallback) {
        // The stored copy is never shorter than the packed bytes it overwrites.
        header.proper[member::in_proper(member::kMethod) + 3] = '0';
        es.source_stream.rewind();
        codec.output_stream.seek(data_pos);
        store_member_data(codec, es);
    }
    header.data_crc = codec.running_crc;
    es.source_stream.close();

    header.put(member::kCompressedSize, 4, codec.compressed_size);
    header.put(member::kOriginalSize, 4, codec.original_size);
    header.put(member::kLoadOffset, 2, header.load_offset);
    header.put(member::kTypeWord, 2, header.type_word);
    header.put(member::kAttribute, 1, 0x20);
    header.put(member::kLevel, 1, 0x01);
    header.put(member::os_id_offset(name_length), 1, 0x20);
    header.put(member::next_header_size_offset(name_length), 2, 0);  // none
    codec.output_stream.seek(header_pos);
    write_member_header(codec, header);
    codec.output_stream.seek(0, SEEK_END);

    if (show_progress) {
        const std::uint32_t ratio = packing_ratio(codec.compressed_size, codec.original_size);
        codec.console.printf(" %u.%u%%\n", ratio / 10, ratio % 10);
    }
    return true;
}

}  // namespace

std::uint32_t packing_ratio(std::uint32_t compressed, std::uint32_t original) {
    std::uint32_t a = compressed;
    std::uint32_t b = original;
    for (int i = 0; i < 3; ++i) {
        if (a <= 429496729u)
            a *= 10;
        else
            b /= 10;
    }
    if (static_cast<std::uint64_t>(a) + b / 2 > 0xFFFFFFFFu) {
        a /= 2;
        b /= 2;
    }
    if (b == 0) return 0;
    return (a + b / 2) / b;
}

void write_scratch_member(Codec& codec, std::string& source_file, bool show_progress,
                          const std::string* member_name, std::string_view load_address_text) {
    const std::string& name = member_name ? *member_name : source_file;
    // Refused before anything is created: these would not fit the fixed buffers of the header
    // and the path, and truncating them would store a module under a wrong name or address.
    if (source_file.size() > kMaxSourcePath) {
        codec.console.messagef("%s path is too long (at most %zu characters)", source_file.c_str(), kMaxSourcePath);
        source_file.clear();
        return;
    }
    if (name.size() > member::kMaxName) {
        codec.console.messagef("%s member name is too long (at most %u bytes)", name.c_str(), member::kMaxName);
        source_file.clear();
        return;
    }
    if (load_address_text.size() > kMaxLoadAddressText) {
        codec.console.messagef("%.*s load address is too long (at most %zu characters)",
                               static_cast<int>(load_address_text.size()), load_address_text.data(),
                               kMaxLoadAddressText);
        source_file.clear();
        return;
    }
    // Copied before source_file may be emptied: the name may be source_file itself.
    const std::string source = source_file;
    const std::string stored_name = name;

    EncoderState& es = encoder_state(codec);
    const std::optional<std::string> temp_name = platform::make_temp_name(kTempPrefix);
    if (!temp_name) codec.codec_fatal("Can't open temporary file");
    codec.packed_archive.clear();
    codec.output_stream = codec.keep_packed_archive
                              ? platform::Stream::open_copied(*temp_name, "wb", codec.packed_archive)
                              : platform::Stream::open(*temp_name, "wb");
    if (!codec.output_stream) {
        platform::remove_file(*temp_name);
        codec.codec_fatal("Can't open temporary file");
    }
    auto temp = std::make_shared<TempArchive>();
    temp->name = *temp_name;
    codec.exit_handlers.add([&codec, temp] {
        codec.output_stream.close();
        if (!temp->renamed && platform::file_exists(temp->name)) platform::remove_file(temp->name);
    });
    codec.build_crc_table();
    const LoadAddress address = member_load_address(load_address_text);
    es.header.type_word = address.segment;
    es.header.load_offset = address.offset;

    if (!pack_member(codec, es, source, stored_name, show_progress)) {
        // The empty temporary file stays until the exit clean-up.
        codec.packed_archive.clear();
        source_file.clear();
        return;
    }
    const std::uint8_t end_of_archive = 0;
    codec.output_stream.write(&end_of_archive, 1);
    const bool stream_failed = codec.output_stream.error();
    if (!codec.output_stream.close() || stream_failed) codec.codec_fatal("Can't write");
    // rename replaces the old scratch archive in one step, so a failure leaves it whole; the
    // caller is then told as for a source it cannot open, so a stale archive is never taken
    // for the new one.
    if (!platform::rename_file(temp->name, codec.archive_name)) {
        codec.console.messagef("Can't replace %s file", codec.archive_name.c_str());
        codec.packed_archive.clear();
        source_file.clear();
        return;
    }
    temp->renamed = true;
}

}  // namespace pakex::lzh
