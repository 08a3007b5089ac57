#include "lzh/fuzz_entry.h"

#include <cstdio>

#include "pakex/codec.h"
#include "pakex/console.h"
#include "pakex/exit_handlers.h"
#include "pakex/files.h"
#include "pakex/member_decode.h"

namespace pakex::lzh {

FuzzOutcome fuzz_one_member(const std::uint8_t* data, std::size_t size) {
    FuzzOutcome outcome;
    platform::Stream sink = platform::Stream::open("/dev/null", "wb");
    if (!sink) return outcome;
    platform::Console console({sink.handle(), sink.handle(), stdin, false});
    platform::ExitHandlers exit_handlers;
    Codec codec(console, exit_handlers);
    const MemberDecode decode = decode_member(codec, data, size, FUZZ_MAX_OUTPUT);
    outcome.decoded = decode.decoded();
    outcome.fatal = decode.error;
    outcome.crc = decode.crc;
    return outcome;
}

}  // namespace pakex::lzh
