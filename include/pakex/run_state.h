#pragma once
// The run state: the command line, the option under way and the failures recorded.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pakex/kind_table.h"

namespace pakex {

struct RunState {
    std::vector<std::string> args;  // args[0] is the program name
    std::string image_path;
    bool report_errors = false;
    // One bit per kind that failed: bit (code - 1), for all 36 codes.
    std::uint64_t error_mask = 0;
    int arg_index = 1;
    std::uint8_t option_code = 0;
    bool stands_alone = true;
    std::string option_argument;
    std::string load_address_text = "7000:0";
    std::uint16_t type_word = 0;
    bool option_failed = false;
    // Set by a flow that ends the handling of options (the run goes to its end).
    bool end_run = false;
    // Extra arguments the option consumed beyond its argument ("/isa" with a load address).
    int extra_arguments = 0;
    // Slots seen held in any walk of the run (the add flow's slot bookkeeping).
    std::array<bool, kSlotMarkCount> slot_marks{};

    const std::string& current_option() const { return args[static_cast<std::size_t>(arg_index)]; }
    bool has_argument(int index) const { return index >= 0 && static_cast<std::size_t>(index) < args.size(); }

    // The current option recorded a failure, whether or not "/err" was given.
    bool option_refused = false;

    // Records the failure of the current option, and its bit when "/err" was given.
    void record_failure() {
        option_refused = true;
        if (report_errors && option_code >= 1 && option_code <= kKindCount)
            error_mask |= std::uint64_t{1} << (option_code - 1);
    }
};

}  // namespace pakex
