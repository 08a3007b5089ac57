#include "pakex/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pakex::platform {

Stream::~Stream() { close(); }

Stream::Stream(Stream&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }

Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        close();
        file_ = other.file_;
        other.file_ = nullptr;
    }
    return *this;
}

Stream Stream::open(const std::string& path, const char* mode) {
    return Stream(std::fopen(path.c_str(), mode));
}

Stream Stream::from_memory(const void* data, std::size_t size) {
    // fmemopen refuses a zero-length buffer; an empty stream reads as end of file at once.
    static const char empty = 0;
    if (size == 0) {
        std::FILE* file = fmemopen(const_cast<char*>(&empty), 1, "rb");
        if (file) std::fgetc(file);
        return Stream(file);
    }
    return Stream(fmemopen(const_cast<void*>(data), size, "rb"));
}

std::size_t Stream::read(void* buffer, std::size_t count) {
    if (!file_ || count == 0) return 0;
    return std::fread(buffer, 1, count, file_);
}

std::size_t Stream::write(const void* buffer, std::size_t count) {
    if (!file_ || count == 0) return 0;
    return std::fwrite(buffer, 1, count, file_);
}

int Stream::get_byte() { return file_ ? std::fgetc(file_) : EOF; }

bool Stream::put_byte(std::uint8_t value) { return file_ && std::fputc(value, file_) != EOF; }

bool Stream::seek(long offset, int whence) { return file_ && std::fseek(file_, offset, whence) == 0; }

long Stream::tell() { return file_ ? std::ftell(file_) : -1; }

void Stream::rewind() {
    if (file_) std::rewind(file_);
}

std::optional<std::uint64_t> Stream::file_length() const {
    if (!file_) return std::nullopt;
    const int fd = fileno(file_);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool Stream::error() const { return file_ && std::ferror(file_) != 0; }

bool Stream::close() {
    if (!file_) return true;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

MemoryOutput::MemoryOutput() : stream_(open_memstream(&data_, &size_)) {}

MemoryOutput::~MemoryOutput() {
    stream_.close();
    std::free(data_);
}

std::vector<std::uint8_t> MemoryOutput::take() {
    const bool ok = stream_.close();
    std::vector<std::uint8_t> bytes;
    if (ok && data_) bytes.assign(data_, data_ + size_);
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    return bytes;
}

bool remove_file(const std::string& path) { return std::remove(path.c_str()) == 0; }

bool rename_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool file_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::uint64_t> file_length(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::string> make_temp_name(const std::string& prefix) {
    std::string pattern = prefix + "XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return pattern;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<std::string> read_whole_file(const std::string& path) {
    Stream stream = Stream::open(path, "rb");
    if (!stream) return std::nullopt;
    std::string content;
    char buffer[8192];
    std::size_t got;
    while ((got = stream.read(buffer, sizeof buffer)) > 0) content.append(buffer, got);
    return content;
}

std::optional<std::vector<std::uint8_t>> read_regular_file(const std::string& path, std::string* why) {
    const auto fail = [why](std::string reason) -> std::optional<std::vector<std::uint8_t>> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != bytes.size()) return fail("the file could not be read whole");
    return bytes;
}

DirectoryState directory_state(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? DirectoryState::missing : DirectoryState::not_directory;
    if (!S_ISDIR(info.st_mode)) return DirectoryState::not_directory;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return DirectoryState::not_directory;
    DirectoryState state = DirectoryState::empty;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            state = DirectoryState::not_empty;
            break;
        }
    }
    ::closedir(dir);
    return state;
}

bool create_directory(const std::string& path, std::string* why) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (why) *why = std::strerror(errno);
    return false;
}

bool write_new_file(const std::string& path, const std::uint8_t* bytes, std::size_t count, std::string* why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const int write_error = done < count ? (errno ? errno : EIO) : 0;
    if (::close(fd) != 0 || write_error != 0) {
        if (why) *why = std::strerror(write_error ? write_error : errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace pakex::platform
