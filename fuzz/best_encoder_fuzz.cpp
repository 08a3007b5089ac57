// libFuzzer target: any bytes through the optimising encoder. Its -lh5- data must decode to the
// input in the codec's decoder, and the archive Packing::best makes must be no larger than the
// standard one; anything else, a crash or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "lzh/optimal_parse.h"
#include "pakex/codec.h"

namespace {

struct Quiet final : pakex::lzh::Diagnostics {
    void progress(std::string_view) override {}
    void remark(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pakex::lzh;
    const std::span<const std::uint8_t> input(data, size);
    const OptimalEncoding encoding = encode_optimal(input);
    Decoder decoder;
    const MemberDecode decoded = decoder.decode_data(encoding.data, '5', static_cast<std::uint32_t>(encoding.data.size()),
                                                     static_cast<std::uint32_t>(size));
    if (!decoded.decoded() || decoded.data.size() != size ||
        !std::equal(decoded.data.begin(), decoded.data.end(), data))
        std::abort();
    for (const std::uint32_t symbols : encoding.block_symbols)
        if (symbols == 0 || symbols > 65535) std::abort();
    Quiet quiet;
    Encoder encoder(quiet);
    MemberSpec wanted{"F.BIN", "7000:0"};
    const std::size_t standard = encoder.encode(input, wanted).bytes.size();
    wanted.packing = Packing::best;
    if (encoder.encode(input, wanted).bytes.size() > standard) std::abort();
    return 0;
}
