#include "pakex/image_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The copy in memory is the same everywhere; opening and replacing the file is the POSIX side
// here and the Windows side in windows/image_file.cpp.
namespace pakex::platform {

#ifndef _WIN32
namespace {

std::string error_text(int error) { return std::strerror(error); }

bool write_all(int fd, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t done = ::write(fd, data, count);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += done;
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool ImageFile::open(const std::string& path, std::string* why) {
    open_ = false;
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) {
        if (why) *why = error_text(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (why) *why = "not a regular file";
        ::close(fd);
        return false;
    }
    bytes_.assign(static_cast<std::size_t>(info.st_size), 0);
    std::size_t got = 0;
    while (got < bytes_.size()) {
        const ssize_t n = ::read(fd, bytes_.data() + got, bytes_.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != bytes_.size()) {
        if (why) *why = "the file could not be read whole";
        return false;
    }
    char resolved[PATH_MAX];
    real_path_ = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    path_ = path;
    original_ = bytes_;
    position_ = 0;
    open_ = true;
    return true;
}
#endif

std::size_t ImageFile::read(void* buffer, std::size_t count) {
    if (position_ >= bytes_.size()) return 0;
    const std::size_t n = std::min(count, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += static_cast<std::uint32_t>(n);
    return n;
}

std::size_t ImageFile::write(const void* buffer, std::size_t count) {
    // The image never grows: a write is cut at the end of the file.
    if (position_ >= bytes_.size()) return 0;
    const std::size_t n = std::min(count, bytes_.size() - position_);
    std::memcpy(bytes_.data() + position_, buffer, n);
    position_ += static_cast<std::uint32_t>(n);
    return n;
}

#ifndef _WIN32
bool ImageFile::commit(std::string* why) {
    if (!modified()) return true;
    struct stat info {};
    if (::stat(real_path_.c_str(), &info) != 0) {
        if (why) *why = error_text(errno);
        return false;
    }
    std::string temp = directory_of(real_path_) + "/." + base_of(real_path_) + ".pakex-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        if (why) *why = error_text(errno);
        return false;
    }
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        if (why) *why = error_text(error);
        return false;
    };
    std::size_t to_write = bytes_.size();
    const bool injected = fail_after_.has_value();
    if (injected) to_write = std::min(to_write, *fail_after_);
    fail_after_.reset();
    if (!write_all(fd, bytes_.data(), to_write)) return fail(errno);
    if (injected) return fail(ENOSPC);
    if (::fsync(fd) != 0) return fail(errno);
    if (::fchmod(fd, info.st_mode & 07777) != 0) return fail(errno);
    // Keeping the owner needs privileges; a file we could write is still ours to replace.
    if (::fchown(fd, info.st_uid, info.st_gid) != 0) { /* best effort */ }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        if (why) *why = error_text(error);
        return false;
    }
    if (::rename(temp.c_str(), real_path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        if (why) *why = error_text(error);
        return false;
    }
    const int dir = ::open(directory_of(real_path_).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    original_ = bytes_;
    return true;
}
#endif

}  // namespace pakex::platform
