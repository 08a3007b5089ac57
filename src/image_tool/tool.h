#pragma once
// pakex-image: looks at an image of this BIOS family and edits it.
//
//   pakex-image COMMAND [OPTIONS] ARGS     one of the commands of the table in commands.cpp
//   pakex-image COMMAND --help             that command's usage
//   pakex-image --help | --version
//
// The commands that look open the image for reading only and write nothing but what they were
// asked to write; the edits (add, release, kbc, logo --set, microcode add and remove) change it
// through the edit interface (pakex/edit.h, see image_edit.h). Exit status: 0 when all is well,
// 1 when the command found what it looks for (a problem, a difference, a member that does not
// decode) or an edit was refused, 2 when it could not do its work (a wrong command line, a file
// that cannot be read, no image of this family).
#include <cstdio>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pakex/printf_format.h"

// pakex-image reports an image with the documents of pakex/reports, in its own words and files.
namespace pakex::reports {}
namespace pakex::image_tool {
using namespace pakex::reports;
}

namespace pakex::image_tool {

constexpr int kStatusOk = 0;
constexpr int kStatusFound = 1;
constexpr int kStatusError = 2;

// Where a command prints: its report on `out`, messages on `err`.
struct ToolIo {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// A command's handler gets the arguments after the command name.
using Handler = int (*)(const std::vector<std::string>& args, ToolIo& io);

struct Command {
    std::string_view name;
    std::string_view summary;  // one line for the overview
    std::string_view usage;    // the whole --help text, from "Usage:" on
    Handler run;
};

// The commands, in the order the overview shows them.
std::span<const Command> commands();

// Runs pakex-image on `argv` (argv[0] the program name); returns the exit status. Throws
// nothing: a fatal error is printed on io.err and gives status 2.
int run_image_tool(const std::vector<std::string>& argv, ToolIo& io);
// The same, but only the tool's own fatal error (FatalError) gives status 2: any other
// exception, an error the tool did not foresee, is thrown on to the caller, for the fuzz
// targets and their replays to take as a finding.
int run_image_tool_unguarded(const std::vector<std::string>& argv, ToolIo& io);

// The command line of one command: its options (from `known`), the options that take a value
// with their values, and its operands, in order.
struct CommandLine {
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> operands;
    bool has(std::string_view option) const;
    // The value of an option that takes one; none when it was not given.
    std::optional<std::string> value(std::string_view option) const;
};
// Splits `args`. An option that is not in `known` or `valued`, one of `valued` without its
// value, or a count of operands outside [min_operands, max_operands], prints what is wrong and
// the usage of `command` on io.err and gives none. "--" ends the options.
bool parse_command_line(const std::vector<std::string>& args, std::span<const std::string_view> known,
                        std::size_t min_operands, std::size_t max_operands, std::string_view command, ToolIo& io,
                        CommandLine& line);
bool parse_command_line(const std::vector<std::string>& args, std::span<const std::string_view> known,
                        std::span<const std::string_view> valued, std::size_t min_operands, std::size_t max_operands,
                        std::string_view command, ToolIo& io, CommandLine& line);

// "pakex-image: " followed by the text, on io.err.
void complain(ToolIo& io, const char* format, ...) __attribute__((format(PAKEX_PRINTF_FORMAT, 2, 3)));

}  // namespace pakex::image_tool
