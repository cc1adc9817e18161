/*
 * Moves bytes in and out of memory or a file at one position that reads and writes share. The base
 * class helpers build on the virtual Read and Write: numbers and text go through ReadBuffer and
 * WriteBuffer, which turn a short count into an exception. The memory stream wipes the bytes it
 * cuts off. The file stream keeps the position itself, passes it with each read or write and
 * reports failed system calls through RaiseErrno.
 */
#include "platform/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/exceptions.h"
#include "platform/syserror.h"

namespace cv {

namespace {

// What a memory stream takes at its first write.
constexpr std::size_t kFirstCapacity = 256;

}  // namespace

std::size_t Stream::ReadFull(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::size_t n = Read(buffer.subspan(done));
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

// When EReadError is raised, the bytes that were left are already in the buffer and the position
// has moved past them.
void Stream::ReadBuffer(std::span<std::uint8_t> buffer) {
    if (ReadFull(buffer) != buffer.size()) {
        throw EReadError();
    }
}

void Stream::WriteBuffer(std::span<const std::uint8_t> buffer) {
    if (Write(buffer) != buffer.size()) {
        throw EWriteError();
    }
}

std::uint32_t Stream::ReadUInt32() {
    std::uint8_t b[4];
    ReadBuffer(b);
    // Each byte is widened before its shift: as an int, a top byte of 0x80 or more shifted by 24
    // would run into the sign bit. The bytes 78 56 34 12 give 0x12345678.
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void Stream::WriteUInt32(std::uint32_t value) {
    const std::uint8_t b[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    WriteBuffer(b);
}

void Stream::WriteText(std::string_view text) {
    WriteBuffer({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// ---- MemoryStream ----

MemoryStream::MemoryStream(std::span<const std::uint8_t> content)
    : data_(content.begin(), content.end()) {}

MemoryStream::MemoryStream(std::string_view content) : data_(content.begin(), content.end()) {}

std::size_t MemoryStream::Read(std::span<std::uint8_t> buffer) {
    // SetPosition allows a position past the end, where the subtraction below would wrap to a huge
    // count.
    if (position_ >= data_.size()) {
        return 0;
    }
    const std::size_t count = std::min(buffer.size(), data_.size() - position_);
    std::memcpy(buffer.data(), data_.data() + position_, count);
    position_ += count;
    return count;
}

std::size_t MemoryStream::Write(std::span<const std::uint8_t> buffer) {
    // An empty write past the end returns here, so it adds no gap and leaves the size alone.
    if (buffer.empty()) {
        return 0;
    }
    // With 10 bytes held, position 8 and 5 bytes to write, end is 13: two bytes overwrite the old
    // tail and three are appended.
    const std::size_t end = position_ + buffer.size();
    if (end > data_.capacity()) {
        // Grow geometrically so that block-by-block writers stay linear;
        // the first step takes enough for a small object's form or a reply
        // at once, where steps of a few bytes would each copy and wipe.
        data_.reserve(std::max({end, data_.capacity() + data_.capacity() / 2, kFirstCapacity}));
    }
    if (position_ > data_.size()) {
        // Written past the end: the gap reads as zeros.
        data_.resize(position_);
    }
    // What lies beyond the end is appended as a copy, never zero-filled
    // first only to be copied over.
    const std::size_t inside = std::min(buffer.size(), data_.size() - position_);
    if (inside > 0) {
        std::memcpy(data_.data() + position_, buffer.data(), inside);
    }
    data_.insert(data_.end(), buffer.begin() + static_cast<std::ptrdiff_t>(inside), buffer.end());
    position_ = end;
    return buffer.size();
}

void MemoryStream::SetSize(std::int64_t size) {
    if (size < 0) {
        throw Exception("Invalid stream size");
    }
    const auto newSize = static_cast<std::size_t>(size);
    if (newSize < data_.size()) {
        // The cut-off bytes are wiped while they still belong to the content; resize only moves
        // the end and would leave them in the storage.
        SecureZero(data_.data() + newSize, data_.size() - newSize);
    }
    data_.resize(newSize);
    position_ = std::min(position_, newSize);
}

void MemoryStream::SetPosition(std::int64_t position) {
    if (position < 0) {
        throw Exception("Invalid stream position");
    }
    position_ = static_cast<std::size_t>(position);
}

SecureBytes MemoryStream::Take() noexcept {
    position_ = 0;
    return std::exchange(data_, {});
}

void MemoryStream::Clear() noexcept {
    SecureZero(data_.data(), data_.size());
    data_.clear();
    position_ = 0;
}

// The view points into the stream's own storage and holds only until the content next changes, as
// by Write, SetSize, Take or Clear.
std::string_view MemoryStream::Text() const noexcept {
    return {reinterpret_cast<const char*>(data_.data()), data_.size()};
}

// ---- FileStream ----

FileStream::FileStream(const std::filesystem::path& path, Mode mode, unsigned permissions) {
    // O_CLOEXEC keeps the descriptor from programs this process executes. The permission bits
    // count only in the two modes with O_CREAT.
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::OpenRead:
            flags |= O_RDONLY;
            break;
        case Mode::OpenReadWrite:
            flags |= O_RDWR;
            break;
        case Mode::Create:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        case Mode::CreateNew:
            flags |= O_RDWR | O_CREAT | O_EXCL;
            break;
    }
    fd_ = ::open(path.c_str(), flags, permissions);
    if (fd_ < 0) {
        RaiseErrno(errno);
    }
}

FileStream::~FileStream() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::size_t FileStream::Read(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        // pread takes the offset as an argument, so the descriptor's own offset plays no part and
        // SetPosition needs no system call.
        const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, position_);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            RaiseErrno(errno);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
        position_ += n;
    }
    return done;
}

std::size_t FileStream::Write(std::span<const std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        std::size_t part = buffer.size() - done;
        if (syncEvery_ != 0) {
            // Cuts the write at the next sync point. With a limit of 100 set on a fresh stream,
            // 250 bytes go out as 100, 100 and 50 if the system takes each part whole, with a sync
            // after the first two; the last 50 stay counted in unsynced_.
            part = static_cast<std::size_t>(std::min<std::uint64_t>(part, syncEvery_ - unsynced_));
        }
        const ssize_t n = ::pwrite(fd_, buffer.data() + done, part, position_);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            RaiseErrno(errno);
        }
        done += static_cast<std::size_t>(n);
        position_ += n;
        unsynced_ += static_cast<std::uint64_t>(n);
        if (syncEvery_ != 0 && unsynced_ >= syncEvery_) {
            Sync();
        }
    }
    return done;
}

std::int64_t FileStream::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        RaiseErrno(errno);
    }
    return st.st_size;
}

void FileStream::SetSize(std::int64_t size) {
    if (size < 0 || ::ftruncate(fd_, size) != 0) {
        // A negative size never reaches ftruncate, so errno says nothing about it and EINVAL is
        // given instead.
        RaiseErrno(size < 0 ? EINVAL : errno);
    }
    position_ = std::min(position_, size);
}

void FileStream::SetPosition(std::int64_t position) {
    if (position < 0) {
        throw Exception("Invalid stream position");
    }
    position_ = position;
}

void FileStream::Sync() {
    if (::fsync(fd_) != 0) {
        RaiseErrno(errno);
    }
    unsynced_ = 0;
}

}  // namespace cv
