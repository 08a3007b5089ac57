#pragma once
// The image file, changed atomically.
//
// open() locks the file against other runs and then reads it into memory, opened for reading
// only: a run that changes nothing needs no right to write. It reads as much of the file's
// start as the caller's extent asks for, so a file of any size costs no more memory than the
// image it may hold; what lies behind is never looked at. Reads, writes and seeks work on that
// copy exactly as they would on the open file (a write never grows the file: bytes past the
// copy's end are not written and the count comes up short). commit() puts the copy, with the
// rest of the file behind it as it was, in place of the file through a temporary file in the
// same directory and a rename, so the file on disk is afterwards either exactly as before the
// run or exactly as after it, whatever happens. Nothing reaches the disk before commit();
// close() gives up the lock.
//
// The temporary file has one short name per image (scratch_name_for), so it never makes a name
// too long, and the next run that holds the image's lock finds and removes what a killed run
// left behind.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include "pakex/file_lock.h"
#include "pakex/files.h"

namespace pakex::platform {

class ImageFile {
public:
    // Locks and reads the regular file at `path`: as much of its start as `extent` asks for,
    // the whole file without one. When another run holds its lock, calls `on_wait` once and
    // waits. On failure `why` tells the reason.
    bool open(const std::string& path, std::string* why, const std::function<void()>& on_wait = {},
              Extent extent = nullptr);
    // Takes an image its caller has read itself (a front end that opens it for reading only
    // and needs no lock: a run replaces the file whole): the start of a file of `file_length`
    // bytes (or the whole file). Nothing is ever committed from it unless it is changed.
    void adopt(const std::string& path, std::vector<std::uint8_t> bytes, std::optional<std::uint64_t> file_length = {}) {
        real_path_ = path;
        bytes_ = std::move(bytes);
        file_length_ = file_length.value_or(bytes_.size());
        start_from_bytes(path);
    }
    bool is_open() const { return open_; }
    const std::string& path() const { return path_; }
    // The bytes held: the file's start that was read.
    std::uint32_t length() const { return static_cast<std::uint32_t>(bytes_.size() - tail_); }
    // The length of the whole file.
    std::uint64_t file_length() const { return file_length_; }

    void seek(std::uint32_t position) { position_ = position; }
    std::uint32_t tell() const { return position_; }
    std::size_t read(void* buffer, std::size_t count);
    std::size_t write(const void* buffer, std::size_t count);
    // A copy of the bytes as they now stand (for tests).
    std::vector<std::uint8_t> bytes() const { return {bytes_.begin(), bytes_.begin() + length()}; }
    // The bytes themselves, for the image model to read and change in place: length() bytes of
    // the file, then the zero bytes reserve_tail() added.
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    // Makes at least `count` bytes addressable through data(). What lies past the end of the
    // file starts as zeros and is never read, written or committed as part of the file, so a
    // view of a fixed size can stand over a file shorter than the view.
    void reserve_tail(std::size_t count);

    // The file's bytes as the disk holds them: as open() read them, or as the last commit wrote
    // them. A copy of a part of the image that still equals them can hold on to these instead
    // of copying the part; a commit never changes bytes that such a holder still sees.
    std::shared_ptr<const std::vector<std::uint8_t>> on_disk() const { return on_disk_; }

    bool modified() const;
    // Replaces the file on disk by the copy when it was modified, the rest of the file that was
    // not read copied behind it; keeps the file's permissions. A file the process may not write
    // is not replaced. On failure the file on disk is
    // untouched and `why` tells the reason.
    bool commit(std::string* why);
    void close();
    // The lock taken by open(): held, or unsupported where the file system offers none.
    const FileLock& lock() const { return lock_; }

    // The temporary file that a commit of the image at `real_path` (no symbolic link) writes
    // first: ".pakex-" and 16 hex digits of a hash of the base name, beside it.
    static std::string scratch_name_for(const std::string& real_path);
    // Test hook: the next commit fails after writing this many bytes of the temporary file.
    void inject_commit_failure(std::size_t after_bytes) { fail_after_ = after_bytes; }

private:
    // Takes the lock for open(); false with `why` set when the path cannot be locked.
    bool take_lock(const std::string& path, std::string* why, const std::function<void()>& on_wait);
    // Once commit() has found the file its to replace: writes the file's bytes, and the rest of
    // the file that was not read, as the output that replaces it; false with the reason in `why`,
    // and then the file is as it was.
    bool put_in_place(std::string* why);
    // After a commit: what the file now holds becomes on_disk().
    void note_committed();
    // Once bytes_ holds the file's start (and real_path_ its target, file_length_ its length):
    // the copy starts unchanged, with no tail, at position 0.
    void start_from_bytes(const std::string& path);

    bool open_ = false;
    std::string path_;
    std::string real_path_;  // the target of a symbolic link, replaced in its place
    std::vector<std::uint8_t> bytes_;
    std::uint64_t file_length_ = 0;  // the whole file's; more than length() when only its start was read
    std::shared_ptr<std::vector<std::uint8_t>> on_disk_ = std::make_shared<std::vector<std::uint8_t>>();
    std::size_t tail_ = 0;  // zero bytes behind the file's bytes in bytes_ (see reserve_tail)
    std::uint32_t position_ = 0;
    std::optional<std::size_t> fail_after_;
    FileLock lock_;
};

}  // namespace pakex::platform
