#include "lzh/fuzz_entry.h"

#include <algorithm>
#include <cstdio>

#include "lzh/decoder.h"
#include "pakex/console.h"
#include "pakex/exit_handlers.h"
#include "pakex/fatal.h"

namespace pakex::lzh {

FuzzOutcome fuzz_one_member(const std::uint8_t* data, std::size_t size) {
    FuzzOutcome outcome;
    platform::Stream sink = platform::Stream::open("/dev/null", "wb");
    if (!sink) return outcome;
    {
        platform::Console console({sink.handle(), sink.handle(), stdin, false});
        platform::ExitHandlers exit_handlers;
        Codec codec(console, exit_handlers);
        codec.build_crc_table();
        codec.archive_stream = platform::Stream::from_memory(data, size);
        codec.output_stream = platform::Stream::open("/dev/null", "wb");
        try {
            if (read_member_header(codec) != 0) {
                const char method = accepted_method(decoder_state(codec).member_header.data());
                if (method != 0) {
                    codec.original_size = std::min(codec.original_size, FUZZ_MAX_OUTPUT);
                    codec.running_crc = 0;
                    decode_member_data(codec, method, codec.archive_stream, codec.output_stream);
                    outcome.decoded = true;
                    outcome.crc = codec.running_crc;
                }
            }
        } catch (const FatalError& fatal) {
            outcome.fatal = fatal.message;
        }
    }
    return outcome;
}

}  // namespace pakex::lzh
