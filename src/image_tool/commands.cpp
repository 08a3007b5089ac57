// The command table and the dispatch of pakex-image.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <exception>
#include <new>

#include "commands.h"
#include "tool.h"
#include "pakex/version.h"
#include "pakex/fatal.h"

namespace pakex::image_tool {

namespace {

constexpr std::array kCommands{
    Command{"list", "show the layout and the members of an image",
            "Usage: pakex-image list [--json] IMAGE\n"
            "Shows the layout of IMAGE (size, compressed area, windows, checksum, free space) and a\n"
            "table of its members: index, kind, type word, load address, file offset, method,\n"
            "compressed and original size, CRC state and stored name, then its microcode updates.\n"
            "  --json  one JSON document instead (its schema is in pakex-image(1))\n",
            list_command},
    Command{"verify", "check every member, the chain, the checksum and the microcode",
            "Usage: pakex-image verify IMAGE\n"
            "Decodes every member of IMAGE and checks its CRC and header checksum, the chain (its\n"
            "end mark, every footprint inside the area), the image checksum bytes, the microcode\n"
            "blocks and the keyboard-controller ROM. Prints one line per problem, then a summary.\n"
            "Status 0: all sound; 1: a problem was found; 2: IMAGE cannot be read or is no image.\n",
            verify_command},
    Command{"unpack", "write every member, decoded, into a new directory",
            "Usage: pakex-image unpack IMAGE DIR\n"
            "Creates DIR (an existing one must be empty) and writes each member decoded as NN-NAME,\n"
            "the keyboard-controller ROM as it is stored, and manifest.json (the list --json\n"
            "document with each member's file name). A member that does not decode is kept as\n"
            "NN-NAME.packed and makes the status 1.\n",
            unpack_command},
    Command{"map", "draw the image as an SVG picture",
            "Usage: pakex-image map IMAGE OUT.svg\n"
            "Writes a picture of IMAGE to OUT.svg: the file as a bar with the boot block, the\n"
            "compressed area, the windows and the checksum place; every member a box as wide as\n"
            "its footprint, coloured by kind and labelled; free space shaded; damaged members marked.\n",
            map_command},
    Command{"diff", "what changed between two images, module by module",
            "Usage: pakex-image diff [--json] A B\n"
            "Names the modules added, removed, moved or replaced between images A and B, the\n"
            "checksum, the microcode entries, and the bytes outside the compressed area that differ.\n"
            "Status 0: identical; 1: they differ; 2: an error.\n"
            "  --json  the same as one JSON document\n",
            diff_command},
    Command{"add", "add a module of a kind, replacing the one it replaces",
            "Usage: pakex-image add IMAGE KIND FILE [--address SEG:OFF] [--best] [-o OUT] [--dry-run] [--json]\n"
            "Packs FILE (an LZH archive's first member is taken as it is; a BMP becomes the planar\n"
            "logo form; an MZ executable gives its payload) and adds it to IMAGE as a module of KIND,\n"
            "the DOS option's name without the slash: vga, pci, isa, ncr, aha, blg, logo, epa,\n"
            "cpucode, acpi, vsa, hpm, hpc, vrs, fnt0 .. fnt5, ygroup, mib, epa1, logo1, oem0 .. oem7,\n"
            "kbc or other. It replaces the module of that kind (an option ROM: the same ROM, or it\n"
            "takes the next free slot), exactly as \"pakex IMAGE /KIND FILE\" does, and recomputes\n"
            "the checksum. The module is stored under FILE as typed.\n"
            "  --address SEG:OFF  the load address of an other module; an isa ROM's load segment\n"
            "  --best     pack with the optimising encoder (smaller, slower; the same format)\n"
            "  -o OUT     write the result to OUT and leave IMAGE as it is\n"
            "  --dry-run  say what would change and write nothing\n"
            "  --json     the outcome as one JSON document\n"
            "Status 0: done; 1: refused, IMAGE unchanged (no space, the slots are full, ...);\n"
            "2: a wrong command line or a file that cannot be read.\n",
            add_command},
    Command{"release", "remove a module and close the gap",
            "Usage: pakex-image release IMAGE (KIND | --index N) [-o OUT] [--dry-run] [--json]\n"
            "Removes the module of KIND (the one of its series, for an option ROM) or the module\n"
            "with index N in pakex-image list, closes the gap and recomputes the checksum.\n"
            "  -o OUT, --dry-run, --json  as for add\n"
            "Status 0: done; 1: refused (no such module, several of the series), IMAGE unchanged.\n",
            release_command},
    Command{"extract", "write a module's decoded data to a file",
            "Usage: pakex-image extract IMAGE (KIND | --index N) OUT [--json]\n"
            "Decodes the module of KIND (or with index N in pakex-image list) into OUT (the\n"
            "keyboard-controller ROM as it is stored). IMAGE is only read.\n"
            "Status 0: written; 1: no such module, or it does not decode or fails its CRC.\n",
            extract_command},
    Command{"kbc", "insert the keyboard-controller ROM of a 2 Mbit image",
            "Usage: pakex-image kbc IMAGE FILE [-o OUT] [--dry-run] [--json]\n"
            "Puts the keyboard-controller ROM FILE in front of the chain of a 2 Mbit IMAGE, as\n"
            "\"pakex IMAGE /KBC FILE\" does.\n"
            "  -o OUT, --dry-run, --json  as for add\n",
            kbc_command},
    Command{"repack", "pack every module again as small as the encoder can, to win space back",
            "Usage: pakex-image repack IMAGE [-o OUT] [--dry-run] [--json]\n"
            "Packs every -lh5- module of IMAGE's compressed area again with the optimising encoder\n"
            "(as pakex-lzh pack --best does), keeping each module's header fields, order and kind,\n"
            "closes the gaps and recomputes the checksum. The system BIOS, the keyboard-controller\n"
            "ROM, stored modules, modules that do not decode whole and those that would come out no\n"
            "smaller keep their bytes. Says for each module and in all how many bytes were freed.\n"
            "  -o OUT, --dry-run, --json  as for add\n",
            repack_command},
    Command{"microcode", "list the CPU microcode updates; add or remove module updates",
            "Usage: pakex-image microcode IMAGE [list] [--json]\n"
            "       pakex-image microcode IMAGE add [--force] UPDATE...\n"
            "       pakex-image microcode IMAGE remove CPUID[:FLAGS]\n"
            "list    every update in the CPU microcode module (type word 4001) and in the boot block:\n"
            "        offset, package as /d names it, revision, CPUID, platform flags, date, state\n"
            "        (ok, or BAD and why: the header, the sizes or the checksum), size.\n"
            "add     each UPDATE a file of updates in the processor maker's published form (48-byte\n"
            "        header, header and loader version 1, words adding up to 0). An update replaces\n"
            "        the module's update for the same CPUID and overlapping flags when its revision\n"
            "        is higher; otherwise the old one stays (--force replaces it anyway); an update\n"
            "        for another processor is appended. An image without the module gets one.\n"
            "remove  takes out the module's updates for CPUID (hexadecimal), all of them or those\n"
            "        whose flags overlap FLAGS; the module is released when none is left.\n"
            "add and remove write the module as \"pakex IMAGE /cpucode\" does: same slot, room test,\n"
            "lock, atomic write and checksum update; a refusal leaves IMAGE byte for byte as it was.\n"
            "They take -o OUT, --dry-run and --json as add does.\n"
            "Boot-block updates are shown, never written.\n"
            "Status 0: done; 1: refused, nothing changed (a damaged update, no room, no such CPUID);\n"
            "2: a wrong command line or a file that cannot be read.\n"
            "  --force  replace the module's update even when it is as new or newer\n"
            "  --json   list: one JSON document (its schema is in pakex-image(1))\n",
            microcode_command},
    Command{"logo", "show the logo (or EPA pattern) as a PNG picture, or set it from a picture",
            "Usage: pakex-image logo IMAGE OUT.png [--epa]\n"
            "       pakex-image logo IMAGE --set PICTURE [--epa] [-o OUT] [--dry-run] [--json]\n"
            "Decodes the logo module (type word 4000) of IMAGE, or with --epa the EPA pattern\n"
            "module (4002), from its planar form into OUT.png, each 6-bit colour widened to 8 bits:\n"
            "what the board will show. Status 1 when IMAGE has no such module or it is no picture.\n"
            "With --set, PICTURE (a PNG, made into the 16-colour form as png2bmp makes it, or the\n"
            "BMP that /logo takes) becomes the logo module, as \"pakex IMAGE /logo BMP\" makes it.\n"
#ifndef PAKEX_HAVE_PICTURES
            "This build of pakex-image has no PNG library: the command is left out.\n"
#endif
            "  --epa  the EPA pattern instead of the logo\n",
            logo_command},
    Command{"png2bmp", "make a PNG picture into the 16-colour BMP that /logo or /epa takes",
            "Usage: pakex-image png2bmp IN.png OUT.bmp [--epa] [--dither]\n"
            "Makes any PNG (palette, grey, RGB, RGBA with alpha laid over black; 8 or 16 bits)\n"
            "into an uncompressed, bottom-up, 4-bit BMP with a 40-byte information header and 16\n"
            "colour entries. The palette keeps black and white (and for --epa grey 80 80 80 and\n"
            "blue), which pakex fixes in their slots, and at most 14 (--epa: 12) other colours, so\n"
            "that every colour survives \"pakex IMAGE /logo OUT.bmp\" (or /epa). At most 5152 pixels\n"
            "wide and 65535 high.\n"
#ifndef PAKEX_HAVE_PICTURES
            "This build of pakex-image has no PNG or quantisation library: the command is left out.\n"
#endif
            "  --epa     the EPA form: four fixed colours instead of two\n"
            "  --dither  spread the error of missing colours over neighbouring pixels\n",
            png2bmp_command},
};

const Command* find_command(std::string_view name) {
    for (const Command& c : kCommands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

void print_overview(std::FILE* stream) {
    std::fprintf(stream, "Usage: pakex-image COMMAND [OPTIONS] ARGS\n"
                         "       pakex-image COMMAND --help\n"
                         "       pakex-image --help | --version\n"
                         "Looks at a BIOS image of this family and edits it. Commands:\n");
    std::size_t width = 0;
    for (const Command& c : kCommands) width = std::max(width, c.name.size());
    for (const Command& c : kCommands)
        std::fprintf(stream, "  %-*.*s  %.*s\n", static_cast<int>(width), static_cast<int>(c.name.size()), c.name.data(),
                     static_cast<int>(c.summary.size()), c.summary.data());
}

void print_usage(std::FILE* stream, const Command& command) {
    std::fwrite(command.usage.data(), 1, command.usage.size(), stream);
}

bool asks_for_help(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

}  // namespace

std::span<const Command> commands() { return kCommands; }

bool CommandLine::has(std::string_view option) const {
    return std::find(options.begin(), options.end(), option) != options.end();
}

void complain(ToolIo& io, const char* format, ...) {
    std::fflush(io.out);
    std::fputs("pakex-image: ", io.err);
    va_list list;
    va_start(list, format);
    std::vfprintf(io.err, format, list);
    va_end(list);
    std::fputc('\n', io.err);
}

std::optional<std::string> CommandLine::value(std::string_view option) const {
    for (const auto& [name, value] : values) {
        if (name == option) return value;
    }
    return std::nullopt;
}

bool parse_command_line(const std::vector<std::string>& args, std::span<const std::string_view> known,
                        std::size_t min_operands, std::size_t max_operands, std::string_view command, ToolIo& io,
                        CommandLine& line) {
    return parse_command_line(args, known, {}, min_operands, max_operands, command, io, line);
}

bool parse_command_line(const std::vector<std::string>& args, std::span<const std::string_view> known,
                        std::span<const std::string_view> valued, std::size_t min_operands, std::size_t max_operands,
                        std::string_view command, ToolIo& io, CommandLine& line) {
    line = {};
    bool options_end = false;
    auto refuse = [&](const char* what, const std::string& option) {
        complain(io, "%.*s: %s %s", static_cast<int>(command.size()), command.data(), what, option.c_str());
        print_usage(io.err, *find_command(command));
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!options_end && a == "--") {
            options_end = true;
        } else if (!options_end && a.size() > 1 && a[0] == '-') {
            if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
                if (i + 1 == args.size()) return refuse("no value after", a);
                line.values.emplace_back(a, args[++i]);
                continue;
            }
            if (std::find(known.begin(), known.end(), a) == known.end()) return refuse("unknown option", a);
            line.options.push_back(a);
        } else {
            line.operands.push_back(a);
        }
    }
    if (line.operands.size() < min_operands || line.operands.size() > max_operands) {
        complain(io, "%.*s: %s", static_cast<int>(command.size()), command.data(),
                 line.operands.size() < min_operands ? "missing operand" : "too many operands");
        print_usage(io.err, *find_command(command));
        return false;
    }
    return true;
}

int run_image_tool_unguarded(const std::vector<std::string>& argv, ToolIo& io) {
    if (argv.size() < 2) {
        print_overview(io.err);
        return kStatusError;
    }
    const std::string& first = argv[1];
    if (first == "--version") {
        std::fprintf(io.out, "pakex-image %s\n", pakex::kVersion);
        return kStatusOk;
    }
    if (first == "--help" || first == "-h") {
        print_overview(io.out);
        return kStatusOk;
    }
    const Command* command = find_command(first);
    if (!command) {
        complain(io, "unknown command %s", first.c_str());
        print_overview(io.err);
        return kStatusError;
    }
    const std::vector<std::string> args(argv.begin() + 2, argv.end());
    if (asks_for_help(args)) {
        print_usage(io.out, *command);
        return kStatusOk;
    }
    try {
        return command->run(args, io);
    } catch (const FatalError& fatal) {
        complain(io, "%s", fatal.message.c_str());
    }
    return kStatusError;
}

int run_image_tool(const std::vector<std::string>& argv, ToolIo& io) {
    try {
        return run_image_tool_unguarded(argv, io);
    } catch (const std::bad_alloc&) {
        complain(io, "out of memory");
    } catch (const std::exception& e) {
        complain(io, "%s", e.what());
    }
    return kStatusError;
}

}  // namespace pakex::image_tool
