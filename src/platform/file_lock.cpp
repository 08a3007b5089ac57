// Locks between runs on POSIX systems: flock(2) on a descriptor opened for reading only.
//
// flock works on files and directories alike, belongs to the open file description and goes
// with the process, however it ends. A run replaces the image by renaming a new file over it,
// so a run that waited may wake holding the lock of a file that no longer has the name; it
// then locks what the name stands for now, until the two agree.
#include "pakex/file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pakex::platform {

namespace {

bool file_system_has_no_locks(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL;
}

// Waits for the lock on `fd`; false with errno set when flock fails for another reason.
bool wait_for_lock(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// True when `path` still names the file open on `fd`.
bool still_named_by(int fd, const std::string& path) {
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

FileLock FileLock::acquire(const std::string& path, const std::function<void()>& on_wait) {
    FileLock lock;
    bool said_wait = false;
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            lock.state_ = State::failed;
            lock.why_ = std::strerror(errno);
            return lock;
        }
        bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno == EWOULDBLOCK) {
            if (!said_wait && on_wait) on_wait();
            said_wait = true;
            locked = wait_for_lock(fd);
        }
        if (!locked) {
            const int error = errno;
            ::close(fd);
            lock.state_ = file_system_has_no_locks(error) ? State::unsupported : State::failed;
            lock.why_ = std::strerror(error);
            return lock;
        }
        if (still_named_by(fd, path)) {
            lock.handle_ = fd;
            lock.state_ = State::held;
            return lock;
        }
        // Replaced while we waited: the lock that counts is the one on the new file.
        ::close(fd);
    }
}

void FileLock::release() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
    if (state_ == State::held) state_ = State::none;
}

}  // namespace pakex::platform
