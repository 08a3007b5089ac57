#include "pakex/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace pakex::platform {

Stream::~Stream() { close(); }

Stream::Stream(Stream&& other) noexcept : file_(other.file_), buffer_(std::move(other.buffer_)) {
    other.file_ = nullptr;
}

Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        close();
        file_ = other.file_;
        buffer_ = std::move(other.buffer_);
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

namespace {

// The file under an open_copied stream and the copy. The outer stream is unbuffered, so each
// of its calls reaches the file as one call of the same size, buffered there as in open().
struct CopiedFile {
    std::FILE* file;
    WrittenCopy& copy;
};

ssize_t copied_write(void* cookie, const char* buffer, std::size_t count) {
    CopiedFile& c = *static_cast<CopiedFile*>(cookie);
    const long at = std::ftell(c.file);
    const std::size_t taken = std::fwrite(buffer, 1, count, c.file);
    if (at >= 0 && taken > 0) {
        const std::size_t from = static_cast<std::size_t>(at);
        if (c.copy.size() < from + taken) c.copy.resize(from + taken);
        std::memcpy(c.copy.data() + from, buffer, taken);
    }
    return static_cast<ssize_t>(taken);
}

int copied_seek(void* cookie, off64_t* offset, int whence) {
    CopiedFile& c = *static_cast<CopiedFile*>(cookie);
    // A tell must not flush the file's buffer, as a tell on the file itself does not.
    if (!(whence == SEEK_CUR && *offset == 0) && std::fseek(c.file, static_cast<long>(*offset), whence) != 0) return -1;
    const long at = std::ftell(c.file);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int copied_close(void* cookie) {
    CopiedFile* c = static_cast<CopiedFile*>(cookie);
    const int result = std::fclose(c->file);
    delete c;
    return result;
}

}  // namespace

Stream Stream::open_copied(const std::string& path, const char* mode, WrittenCopy& copy) {
    copy.clear();
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (!file) return Stream();
    auto* cookie = new CopiedFile{file, copy};
    cookie_io_functions_t io{};
    io.write = copied_write;
    io.seek = copied_seek;
    io.close = copied_close;
    std::FILE* outer = fopencookie(cookie, "w", io);
    if (!outer) {
        copied_close(cookie);
        return Stream();
    }
    std::setvbuf(outer, nullptr, _IONBF, 0);
    return Stream(outer);
}

bool Stream::set_buffer_size(std::size_t size) {
    // The C library takes the size only together with a buffer.
    if (!file_) return false;
    auto buffer = std::make_unique<char[]>(size);
    if (std::setvbuf(file_, buffer.get(), _IOFBF, size) != 0) return false;
    buffer_ = std::move(buffer);
    return true;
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
    buffer_.reset();
    return ok;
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

}  // namespace pakex::platform
