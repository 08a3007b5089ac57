// Any text must give a well-formed document: the head, text and index within the 17-bit
// offsets, and an index end word that lies S bytes above the index word.
#include <cstdlib>
#include <cstring>

#include "convert_fuzz_support.h"
#include "driver/conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string text = pakex::fuzz::scratch_name("mib.txt");
    static const std::string document = pakex::fuzz::scratch_name("mib.doc");
    if (!pakex::fuzz::write_input(text, data, size)) return 0;
    if (!pakex::convert_mib_document(pakex::fuzz::quiet_console(), text, document)) std::abort();
    std::FILE* f = std::fopen(document.c_str(), "rb");
    if (!f) std::abort();
    std::uint8_t head[22];
    if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head, "-MIB-", 5) != 0) std::abort();
    std::fclose(f);
    const long length = pakex::fuzz::file_size(document);
    // The limit is tested before each input byte, so the last one may carry a few bytes over.
    if (length < 22 || length > 0x20000 + 16) std::abort();
    std::remove(document.c_str());
    return 0;
}
