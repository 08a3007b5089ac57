#pragma once
// A private scratch directory for a front end that runs pakex's flows in-process: the flows
// keep their scratch files in the current directory, so the run is made to stand in a fresh
// directory of its own under the system's temporary directory, and the user's current
// directory never sees them.
#include <string>

namespace pakex::platform {

class ScratchDirectory {
public:
    // Creates the directory and makes it the current directory. Check entered() afterwards;
    // `why()` tells what failed.
    ScratchDirectory();
    // Goes back to the directory that was current before and removes this one with all it holds.
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    bool entered() const { return entered_; }
    const std::string& path() const { return path_; }
    const std::string& why() const { return why_; }

private:
    std::string path_;
    std::string previous_;
    std::string why_;
    bool entered_ = false;
};

// `path` made absolute against the current directory (without resolving links).
std::string absolute_path(const std::string& path);

}  // namespace pakex::platform
