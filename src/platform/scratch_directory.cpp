/*
 * Gives the process a private working directory for the lifetime of an object: the constructor
 * makes one under the system's temporary directory and enters it, and the destructor goes back and
 * deletes it with its contents. The current directory belongs to the whole process, so a relative
 * path has to pass through absolute_path before construction to keep its meaning. When a step
 * fails, why_ holds the reason and entered_ stays false, which leaves the destructor nothing to
 * undo.
 */
#include "pakex/scratch_directory.h"

#include <filesystem>
#include <random>

namespace pakex::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 100;

std::string fresh_name(std::mt19937_64& random) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = "pakex-image-";
    for (int i = 0; i < 12; ++i) name += kDigits[random() % 36];
    return name;
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) {
        why_ = "no temporary directory: " + error.message();
        return;
    }
    // Read before anything is created, so a failure here leaves nothing to remove.
    previous_ = fs::current_path(error).string();
    if (error) {
        why_ = "the current directory is unknown: " + error.message();
        return;
    }
    std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < kAttempts && path_.empty(); ++attempt) {
        const fs::path candidate = base / fresh_name(random);
        // create_directory reports false without an error when the name is taken already.
        if (fs::create_directory(candidate, error)) path_ = candidate.string();
        else if (error) break;
    }
    if (path_.empty()) {
        why_ = "no scratch directory can be made in " + base.string() + (error ? ": " + error.message() : "");
        return;
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace, error);
    fs::current_path(path_, error);
    if (error) {
        why_ = "can't enter " + path_ + ": " + error.message();
        fs::remove_all(path_, error);
        path_.clear();
        return;
    }
    entered_ = true;
}

ScratchDirectory::~ScratchDirectory() {
    if (!entered_) return;
    std::error_code ignored;
    // Left before it is removed, since Windows does not delete a process's current directory.
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
}

std::string absolute_path(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    // The folding of "." and ".." is textual and follows no links. On an error the path comes back
    // as given.
    return error ? path : absolute.lexically_normal().string();
}

}  // namespace pakex::platform
