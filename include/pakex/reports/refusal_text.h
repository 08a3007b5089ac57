#pragma once
// What an edit's refusal says, for the front ends that report in their own words rather than
// the DOS tool's.
#include <string>

#include "pakex/edit.h"

namespace pakex::reports {

// The refusal in words, for the image at `path`.
std::string refusal_text(const edit::EditOutcome& outcome, const std::string& path);
// The same for a microcode edit, whose own refusals name the module's member and the CPUID
// asked for (`target`).
std::string microcode_refusal_text(const edit::EditOutcome& outcome, const std::string& path, const std::string& target);

}  // namespace pakex::reports
