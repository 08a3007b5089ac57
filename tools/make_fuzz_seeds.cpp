// Writes the seed corpora of the whole-run fuzz targets: sound 1 Mbit, 2 Mbit and header-less
// images from the image builder, with stored and -lh5- members (packed by the codec), each
// followed by the control bytes that choose an option which finds something in it.
//   make-fuzz-seeds DIR     writes DIR/<flow>/<seed>.img (DIR is normally fuzz/corpus)
// Every seed is run through its flow's checks once; the tool prints each run's status and
// first console line, and fails when a check does.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image_builder.h"
#include "run_helpers.h"
#include "pakex/bytes.h"
#include "pakex/codec.h"
#include "pakex/console.h"
#include "pakex/exit_handlers.h"
#include "pakex/fatal.h"
#include "pakex/files.h"
#include "whole_run_flows.h"

namespace {

using namespace pakex::testing;
namespace fz = pakex::fuzz;

// `data` packed by the codec into a -lh5- member of kind `type_word`, as it stands in an image.
Bytes packed_member(const std::string& name, const Bytes& data, std::uint16_t type_word) {
    struct Silent final : pakex::lzh::Diagnostics {
        void progress(std::string_view) override {}
        void remark(std::string_view) override {}
    } silent;
    pakex::lzh::Encoder encoder(silent);
    const pakex::lzh::EncodedArchive archive = encoder.encode(data, {name, "4000:0", false});
    return retyped_member(archive.bytes, type_word);
}

// Text-like bytes, which the encoder packs well (real modules are code and tables).
Bytes module_text(std::size_t size, std::uint32_t seed) {
    static const char* words[] = {"mov ax,", "int 10h", "call ", "jmp short ", "db 0", "\r\n", "ret "};
    Bytes b;
    std::uint32_t x = seed;
    while (b.size() < size) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % 7];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(size);
    return b;
}

Bytes microcode() { return concat({microcode_block(0x2A, 0x652, 0x10), microcode_block(0x13, 0x686, 0x04)}); }

void boot_block_microcode(ImageRecipe& recipe) {
    recipe.microcode_offset = 0x8800;
    const bool two = recipe.layout == Layout::two_mbit;
    const std::uint16_t step = two ? 0x800 : 0x1000;
    const std::uint16_t first = two ? 0x8800 - 0x1000 : 0x8800 - 0x800;
    recipe.boot_block_updates.push_back({first, microcode_block(0x31, 0x6B1, 0x00)});
    recipe.boot_block_updates.push_back({static_cast<std::uint16_t>(first + step), microcode_block(0x08, 0x6A0, 0x00)});
}

struct Image {
    std::string name;
    Bytes bytes;
};

// A stored member of `footprint` bytes in the image, of code-like text.
Bytes text_filler(std::uint32_t footprint, std::uint16_t type_word, const std::string& name) {
    return stored_member(name, module_text(footprint - 28 - name.size(), footprint), type_word);
}

// The image of `r` with code-like text for the system BIOS's data instead of random bytes, so
// that the seeds stay small in the repository; its CRC and the image checksum made right.
Bytes built(const ImageRecipe& r) {
    ImageLayout layout;
    Bytes image = build_image(r, &layout);
    if (r.layout == Layout::no_header) return image;
    std::uint8_t* m = image.data() + layout.image_base;
    const std::size_t data = 2u + m[0];
    const std::uint32_t size = pakex::read_u32(m + 7);
    const Bytes text = module_text(size, 99);
    std::copy(text.begin(), text.end(), image.begin() + static_cast<long>(layout.image_base + data));
    pakex::write_u16(m + 22 + m[21], pakex::lzh::crc16(text.data(), text.size()));
    m[1] = byte_sum(image, layout.image_base + 2, layout.image_base + 2 + m[0]);
    fix_checksum(image, static_cast<std::size_t>(layout.checksum_offset));
    return image;
}

std::vector<Image> images() {
    std::vector<Image> out;
    {
        ImageRecipe r;
        r.layout = Layout::one_mbit;
        r.members = {stored_member("LOGO.BMP", pattern_bytes(0x300, 1), 0x4000),
                     packed_member("CPUCODE.BIN", microcode(), 0x4001),
                     packed_member("EPA.BIN", module_text(0x600, 2), 0x4002),
                     packed_member("VGA1.ROM", fz::detail::code_rom(4, 0xAAAA, 0x1111, 3), 0x4080),
                     packed_member("VGA2.ROM", fz::detail::code_rom(4, 0xBBBB, 0x2222, 4), 0x4081),
                     stored_member("PCI.ROM", option_rom(2, 0xDDDD, 0x3333, 5), 0x4086),
                     packed_member("ISA.ROM", fz::detail::code_rom(2, 0xEEEE, 0x4444, 6), 0x40A4),
                     packed_member("ACPI.BIN", module_text(0x900, 7), 0x4003),
                     stored_member("OEM1.BIN", module_text(0x100, 8), 0x4013)};
        boot_block_microcode(r);
        out.push_back({"1mbit-modules", built(r)});
    }
    {
        ImageRecipe r;
        r.layout = Layout::two_mbit;
        r.system_bios_data = 0x12000;
        r.kbc = kbc_rom(0x2028);
        // A filler that carries the chain across into the second window.
        r.members = {packed_member("LOGO.BMP", module_text(0x2000, 9), 0x4000),
                     text_filler(0xC000, 0x4012, "OEM0.BIN"),
                     packed_member("VGA.ROM", fz::detail::code_rom(8, 0xAAAA, 0x1111, 10), 0x4080),
                     packed_member("CPUCODE.BIN", microcode(), 0x4001),
                     stored_member("PCI.ROM", option_rom(2, 0xDDDD, 0x3333, 11), 0x4086)};
        boot_block_microcode(r);
        out.push_back({"2mbit-kbc-straddle", built(r)});
    }
    {
        ImageRecipe r;
        r.layout = Layout::two_mbit;
        r.members = {packed_member("LOGO.BMP", module_text(0x800, 12), 0x4000),
                     packed_member("PCI1.ROM", fz::detail::code_rom(2, 0xAAAA, 0x1111, 13), 0x4086),
                     packed_member("PCI2.ROM", option_rom(2, 0xBBBB, 0x2222, 14), 0x4087),
                     stored_member("ISA1.ROM", option_rom(1, 0xCCCC, 0x3333, 15), 0x40A0),
                     packed_member("ISA2.ROM", fz::detail::code_rom(1, 0xEEEE, 0x4444, 16), 0x40A5),
                     packed_member("FNT0.BIN", module_text(0x400, 17), 0x4008)};
        out.push_back({"2mbit-slots", built(r)});
    }
    {
        ImageRecipe r;
        r.layout = Layout::one_mbit;
        // The area almost full: the end mark close to its limit.
        r.members = {text_filler(0xB000 - 0x14B - 0x300, 0x4012, "OEM0.BIN"),
                     packed_member("VGA.ROM", option_rom(1, 0xAAAA, 0x1111, 18), 0x4080)};
        out.push_back({"1mbit-full", built(r)});
    }
    {
        ImageRecipe r;
        r.layout = Layout::no_header;
        r.members = {stored_member("SYSTEM.BIN", module_text(0x800, 19), 0x5000),
                     packed_member("EPA.BIN", module_text(0x500, 20), 0x4002),
                     packed_member("VGA.ROM", fz::detail::code_rom(2, 0xAAAA, 0x1111, 21), 0x7000)};
        out.push_back({"no-header", built(r)});
    }
    return out;
}

std::uint8_t index_of(const std::vector<std::string>& list, const std::string& item) {
    return static_cast<std::uint8_t>(std::find(list.begin(), list.end(), item) - list.begin());
}

std::uint8_t option_index(const std::vector<std::vector<std::string>>& list, const std::vector<std::string>& item) {
    return static_cast<std::uint8_t>(std::find(list.begin(), list.end(), item) - list.begin());
}

std::uint8_t menu(char c) {
    static const std::string kCharacters = "123456ABCDEFGHIJKLMNOPQRSTUVWXYZabz07 ";
    return static_cast<std::uint8_t>(kCharacters.find(c));
}

struct Seed {
    std::string flow;
    std::string image;
    fz::Control control;
};

std::vector<Seed> seeds() {
    const auto& kinds = fz::detail::found_kinds();
    const auto& adds = fz::detail::add_options();
    const auto k = [&](const char* kind) { return index_of(kinds, kind); };
    const std::uint8_t err = 1;  // "/err" in front
    std::vector<Seed> s;
    for (const char* image : {"1mbit-modules", "2mbit-kbc-straddle", "2mbit-slots", "1mbit-full", "no-header"})
        s.push_back({"run_listing", image, {0, 0, 0, err}});
    s.push_back({"run_release", "1mbit-modules", {k("/logo"), 0, 0, err}});
    s.push_back({"run_release", "1mbit-modules", {k("/vga"), menu('2'), static_cast<std::uint8_t>(1 + 3 * k("/cpucode")), err}});
    s.push_back({"run_release", "2mbit-kbc-straddle", {k("/KBC"), 0, 0, err}});
    s.push_back({"run_release", "2mbit-kbc-straddle", {k("/logo"), 0, static_cast<std::uint8_t>(1 + 3 * k("/vga")), err}});
    s.push_back({"run_release", "2mbit-slots", {k("/pci"), menu('B'), 0, err}});
    s.push_back({"run_release", "no-header", {k("/epa"), 0, 0, err}});
    s.push_back({"run_extract", "1mbit-modules", {k("/vga"), menu('1'), 0, err}});
    s.push_back({"run_extract", "1mbit-modules", {k("/cpucode"), menu(' '), 0, err}});
    s.push_back({"run_extract", "2mbit-kbc-straddle", {k("/logo"), menu(' '), 0, err}});
    s.push_back({"run_extract", "2mbit-kbc-straddle", {k("/KBC"), menu(' '), 0, err}});
    s.push_back({"run_extract", "2mbit-slots", {k("/isa"), menu('5'), 0, err}});
    s.push_back({"run_extract", "1mbit-full", {k("/vga"), menu(' '), 0, err}});
    s.push_back({"run_add", "1mbit-modules", {option_index(adds, {"/vga", "V.ROM"}), menu('1'), 0, err}});
    s.push_back({"run_add", "1mbit-modules", {option_index(adds, {"/oem1", "M.BIN"}), 0, 0, err}});
    s.push_back({"run_add", "2mbit-kbc-straddle", {option_index(adds, {"/KBC", "K.ROM"}), 0, 0, err}});
    s.push_back({"run_add", "2mbit-kbc-straddle", {option_index(adds, {"/cpucode", "M.BIN"}), 0, 0, err}});
    s.push_back({"run_add", "2mbit-slots", {option_index(adds, {"/pci", "V.ROM"}), 0, 0, err}});
    s.push_back({"run_add", "2mbit-slots", {option_index(adds, {"/isa", "V.ROM", "C800:0"}), 0, 0, err}});
    s.push_back({"run_add", "1mbit-full", {option_index(adds, {"/vga", "N.LZH"}), 0, 0, err}});
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-fuzz-seeds DIR\n");
        return 2;
    }
    const std::filesystem::path out_dir = std::filesystem::absolute(argv[1]);
    std::vector<Image> built;
    std::vector<fz::WholeRunFlow> flows = fz::all_whole_run_flows();
    {
        // The codec packs in the current directory: a scratch one.
        TempDir scratch;
        built = images();
    }
    int failures = 0;
    for (const Seed& seed : seeds()) {
        const auto image = std::find_if(built.begin(), built.end(), [&](const Image& i) { return i.name == seed.image; });
        const auto flow = std::find_if(flows.begin(), flows.end(), [&](const fz::WholeRunFlow& f) { return f.name == seed.flow; });
        Bytes input = image->bytes;
        input.insert(input.end(), {seed.control.option, seed.control.choice, seed.control.variant, seed.control.extra});
        std::string command;
        for (const std::string& a : flow->arguments(seed.control)) command += " " + a;
        const fz::WholeRunReport report = fz::inspect_whole_run(*flow, input.data(), input.size());
        const std::string& wrong = report.wrong;
        std::printf("%s %s:%s -> status %d %s\n", seed.flow.c_str(), seed.image.c_str(), command.c_str(),
                    report.run.status, report.run.err.substr(0, report.run.err.find('\n')).c_str());
        if (!wrong.empty()) {
            std::fprintf(stderr, "%s\n", wrong.c_str());
            ++failures;
        }
        std::filesystem::create_directories(out_dir / seed.flow);
        const std::string tag = seed.control.option < 100 ? std::to_string(seed.control.option) : "x";
        std::string file = seed.image + "-" + tag;
        for (int n = 2; std::filesystem::exists(out_dir / seed.flow / (file + ".img")); ++n)
            file = seed.image + "-" + tag + "-" + std::to_string(n);
        write_file((out_dir / seed.flow / (file + ".img")).string(), input);
    }
    return failures == 0 ? 0 : 1;
}
