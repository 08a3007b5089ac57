#pragma once
// File services for everything except the image itself (see image_file.h): buffered streams
// over named files, rename, delete, temporary names and file identity.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace pakex::platform {

// A buffered binary stream that owns its FILE. Moving transfers ownership; the destructor closes.
class Stream {
public:
    Stream() = default;
    ~Stream();
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // `mode` as for fopen ("rb", "wb", "r+b", "w+b"). Check is_open() afterwards.
    static Stream open(const std::string& path, const char* mode);
    // A read-only stream over caller-owned memory that must outlive the stream.
    static Stream from_memory(const void* data, std::size_t size);

    bool is_open() const { return file_ != nullptr; }
    explicit operator bool() const { return is_open(); }

    std::size_t read(void* buffer, std::size_t count);
    std::size_t write(const void* buffer, std::size_t count);
    int get_byte();  // EOF (-1) at the end
    bool put_byte(std::uint8_t value);
    bool seek(long offset, int whence = SEEK_SET);
    long tell();
    void rewind();  // also clears the end and error indicators
    bool error() const;
    // Returns false when the close reported a failure (a write that could not be flushed).
    bool close();

    std::FILE* handle() { return file_; }
    // Length of the regular file under the stream; none for anything else (memory, pipes).
    std::optional<std::uint64_t> file_length() const;

private:
    explicit Stream(std::FILE* file) : file_(file) {}
    std::FILE* file_ = nullptr;
};

bool remove_file(const std::string& path);
bool rename_file(const std::string& from, const std::string& to);
bool file_exists(const std::string& path);
std::optional<std::uint64_t> file_length(const std::string& path);
// A fresh name in the current directory whose file has just been created empty; none when no
// file can be created there.
std::optional<std::string> make_temp_name(const std::string& prefix);
// True when both paths name the same existing file (device and inode), whatever the spelling.
bool same_file(const std::string& a, const std::string& b);
// The absolute path of the current directory ("." when it cannot be told).
std::string current_directory();
// Puts `size` bytes in place of the file `target` (through a symbolic link, on its target)
// by a temporary file in the target's own directory, flushed and renamed over it: the target
// is either as before or holds all of them. An existing target keeps its permissions; a new
// one gets those a new file gets. On failure nothing is left and `why` tells the reason;
// `created` tells whether the temporary file could be made at all.
bool replace_file(const std::string& target, const void* data, std::size_t size, std::string* why, bool* created);
// Reads a whole file; none when it cannot be opened.
std::optional<std::string> read_whole_file(const std::string& path);

}  // namespace pakex::platform
