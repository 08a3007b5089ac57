// The command table and the dispatch of pakex-image.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <exception>
#include <new>

#include "image_tool/commands.h"
#include "image_tool/tool.h"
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
                         "Looks at a BIOS image without changing it. Commands:\n");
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

bool parse_command_line(const std::vector<std::string>& args, std::span<const std::string_view> known,
                        std::size_t min_operands, std::size_t max_operands, std::string_view command, ToolIo& io,
                        CommandLine& line) {
    line = {};
    bool options_end = false;
    for (const std::string& a : args) {
        if (!options_end && a == "--") {
            options_end = true;
        } else if (!options_end && a.size() > 1 && a[0] == '-') {
            if (std::find(known.begin(), known.end(), a) == known.end()) {
                complain(io, "%.*s: unknown option %s", static_cast<int>(command.size()), command.data(), a.c_str());
                print_usage(io.err, *find_command(command));
                return false;
            }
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

int run_image_tool(const std::vector<std::string>& argv, ToolIo& io) {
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
    } catch (const std::bad_alloc&) {
        complain(io, "out of memory");
    } catch (const std::exception& e) {
        complain(io, "%s", e.what());
    }
    return kStatusError;
}

}  // namespace pakex::image_tool
