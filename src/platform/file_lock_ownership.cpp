// A lock's ownership, the same on every system: it moves with the object and goes with it.
#include "pakex/file_lock.h"

namespace pakex::platform {

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(other.handle_), state_(other.state_), why_(std::move(other.why_)) {
    other.handle_ = -1;
    other.state_ = State::none;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        state_ = other.state_;
        why_ = std::move(other.why_);
        other.handle_ = -1;
        other.state_ = State::none;
    }
    return *this;
}

}  // namespace pakex::platform
