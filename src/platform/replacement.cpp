#include "replacement.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace pakex::platform::detail {

namespace {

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

}  // namespace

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

bool read_whole(int fd, std::vector<std::uint8_t>& bytes) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got == bytes.size();
}

int create_unique(const std::string& directory, mode_t mode, std::string& path) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = directory + "/.pakex-";
        for (int i = 0; i < 6; ++i) name += kLetters[pick() % (sizeof kLetters - 1)];
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            path = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

bool replace(Replacement& r, const std::uint8_t* data, std::size_t size, std::string* why) {
    auto fail = [&](int error) {
        if (r.fd >= 0) ::close(r.fd);
        r.fd = -1;
        ::unlink(r.temp_path.c_str());
        if (why) *why = std::strerror(error);
        return false;
    };
    std::size_t to_write = size;
    if (r.fail_after) to_write = std::min(to_write, *r.fail_after);
    if (!write_all(r.fd, data, to_write)) return fail(errno);
    if (r.fail_after) return fail(ENOSPC);
    if (::fsync(r.fd) != 0) return fail(errno);
    if (r.mode && ::fchmod(r.fd, *r.mode) != 0) return fail(errno);
    // Keeping the owner needs privileges; a file we could write is still ours to replace.
    if (r.owner && ::fchown(r.fd, r.owner->first, r.owner->second) != 0) { /* best effort */ }
    const int fd = r.fd;
    r.fd = -1;
    if (::close(fd) != 0) return fail(errno);
    if (::rename(r.temp_path.c_str(), r.target.c_str()) != 0) return fail(errno);
    const int dir = ::open(directory_of(r.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace pakex::platform::detail
