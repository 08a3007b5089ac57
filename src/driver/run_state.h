#pragma once
// What a run works from, in three values of their own lifetimes: the command line as read once
// at the start, the option under way (made fresh for each option), and what the run keeps
// across its options.
#include <cstdint>
#include <string>
#include <vector>

#include "pakex/kind_table.h"

namespace pakex {

// The command line as read at the start of the run; nothing changes it afterwards.
struct CommandLine {
    std::vector<std::string> args;  // args[0] is the program name
    std::string image_path;
    // "/err" was given: every failed kind is named at the end and the run ends with status 1.
    bool report_errors = false;
    // Position of the first option word in args.
    int first_option = 1;

    bool has_argument(int index) const { return index >= 0 && static_cast<std::size_t>(index) < args.size(); }
    const std::string& argument(int index) const { return args[static_cast<std::size_t>(index)]; }
    // A command line that ends in "/d" previews: the image is never written.
    bool previews() const { return find_option_code(args.back()) == kDisplay; }
};

// The option being handled, as its kind's row and its words on the command line make it.
struct CurrentOption {
    std::uint8_t code = 0;
    // Position of the option word, and where its argument would stand: right behind the word,
    // or behind the load address that "/other" takes first.
    int position = 0;
    int argument_position = 0;
    // No argument follows: the kind's default input is taken (or the listing made).
    bool stands_alone = true;
    std::string argument;
    // What a module of the kind is packed with and carries: the row's values, those an old
    // BIOS expects, or the address given to "/other". A kind without a load address of its
    // own ("/d", "/KBC") packs nothing and keeps the default.
    std::string load_address_text = "7000:0";
    std::uint16_t type_word = 0;
};

// What a run keeps across its options (the slots its adds have seen held are the edit
// session's).
struct RunRecord {
    // One bit per kind that failed: bit (code - 1), for all 36 codes; kept only under "/err".
    std::uint64_t error_mask = 0;

    // Records that an option of kind `code` failed, for the "/err" report.
    void record_failure(const CommandLine& line, std::uint8_t code) {
        if (line.report_errors && code >= 1 && code <= kKindCount) error_mask |= std::uint64_t{1} << (code - 1);
    }
};

}  // namespace pakex
