#pragma once
// Exclusive locks between runs on one machine: a run locks the image it edits and the directory
// where it writes its scratch files, so that two runs never mix their edits or their scratch
// files. A lock belongs to an open handle and goes with it: a run that is killed never leaves a
// lock behind, and nothing is written to disk to hold one.
//
// The POSIX side lives in src/platform/file_lock.cpp, the Windows side in
// src/platform/windows/file_lock.cpp; both keep to this header, and share the ownership of a
// lock (file_lock_ownership.cpp).
#include <cstdint>
#include <functional>
#include <string>

namespace pakex::platform {

class FileLock {
public:
    enum class State {
        none,         // not taken, or released
        held,         // this process holds the lock until release() or destruction
        unsupported,  // the file system offers no locks here: the caller goes on and says so
        failed,       // the path could not be opened to lock it (why() tells the reason)
    };

    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes an exclusive lock on the regular file or directory at `path` (through symbolic links,
    // on their target). Opens it for reading only, so a file the user may only read can be
    // locked. When another process holds the lock, calls `on_wait` once, then waits until the
    // lock is free. Never creates or changes a file.
    static FileLock acquire(const std::string& path, const std::function<void()>& on_wait);

    State state() const { return state_; }
    bool held() const { return state_ == State::held; }
    const std::string& why() const { return why_; }
    void release();

private:
    std::intptr_t handle_ = -1;  // a file descriptor, or a Windows HANDLE
    State state_ = State::none;
    std::string why_;
};

}  // namespace pakex::platform
