#pragma once
// The codec's input and output: bytes in memory, read and written with the calls the encoder and
// decoder were written against (a short read at the end, a write that may go back over bytes
// already written). Neither can fail the way a file can; the caller's file side deals with that.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "pakex/codec.h"

namespace pakex::lzh {

// Reads caller-owned bytes, which outlive the source.
class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Reads from `pull` instead, with read() only (what the decoder's data needs).
    explicit ByteSource(DataSource& pull) : pull_(&pull) {}
    // Reads from `pull` with all the calls the encoder makes (a rewind for a stored member, the
    // length for the choice of threads).
    explicit ByteSource(PackSource& pull) : pull_(&pull), rewindable_(&pull) {}

    std::size_t read(void* buffer, std::size_t count) {
        if (pull_) {
            const std::size_t n = pull_->read(static_cast<std::uint8_t*>(buffer), count);
            pos_ += n;
            return n;
        }
        const std::size_t n = std::min(count, size_ - pos_);
        if (n != 0) std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return n;
    }
    int get_byte() { return pos_ < size_ ? data_[pos_++] : EOF; }
    void rewind() {
        if (rewindable_) rewindable_->rewind();
        pos_ = 0;
    }
    long tell() const { return static_cast<long>(pos_); }
    std::size_t remaining() const { return size_ - pos_; }
    // All of the input, known from the start: what decides whether it is worth several threads.
    std::optional<std::uint64_t> file_length() const {
        if (pull_) return rewindable_ ? rewindable_->length() : std::nullopt;
        return size_;
    }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    DataSource* pull_ = nullptr;
    PackSource* rewindable_ = nullptr;
};

// Collects written bytes. A write after a seek back overwrites what is there and extends the
// bytes past their end, as in a file.
class ByteSink {
public:
    ByteSink() = default;
    // Hands every write to `push` instead of collecting it (sequential writes only, as the
    // decoder makes them).
    explicit ByteSink(DataSink& push) : push_(&push) {}

    std::size_t write(const void* buffer, std::size_t count) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        if (push_) {
            push_->write(bytes, count);
            pos_ += count;
            return count;
        }
        const std::size_t overlap = std::min(count, bytes_.size() - pos_);
        std::copy_n(bytes, overlap, bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
        bytes_.insert(bytes_.end(), bytes + overlap, bytes + count);
        pos_ += count;
        return count;
    }
    void seek(long offset, int whence = SEEK_SET) {
        pos_ = whence == SEEK_END ? bytes_.size() : static_cast<std::size_t>(offset);
    }
    long tell() const { return static_cast<long>(pos_); }
    void reserve(std::size_t count) { bytes_.reserve(count); }
    // The bytes so far; the sink starts empty again.
    std::vector<std::uint8_t> take() {
        std::vector<std::uint8_t> bytes = std::move(bytes_);
        bytes_.clear();
        pos_ = 0;
        return bytes;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    DataSink* push_ = nullptr;
};

}  // namespace pakex::lzh
