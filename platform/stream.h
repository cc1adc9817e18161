#pragma once
// Byte streams with a position and a size, in memory or on a file. The file
// formats and the wire packet are written against this interface.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

#include "platform/secure.h"

namespace cv {

class Stream {
  public:
    virtual ~Stream() = default;
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Reads up to buffer.size() bytes at the position; returns how many were read.
    virtual std::size_t Read(std::span<std::uint8_t> buffer) = 0;
    // Writes at the position, growing the stream when needed; returns bytes written.
    virtual std::size_t Write(std::span<const std::uint8_t> buffer) = 0;
    virtual std::int64_t Size() const = 0;
    // Truncates or extends (with zero bytes); the position is kept unless it
    // lies behind the new end, in which case it moves to the end.
    virtual void SetSize(std::int64_t size) = 0;
    virtual std::int64_t Position() const = 0;
    virtual void SetPosition(std::int64_t position) = 0;

    std::int64_t Remaining() const { return Size() - Position(); }

    // Reads until the buffer is full or the stream ends, however short the
    // single reads are; returns how many were read.
    std::size_t ReadFull(std::span<std::uint8_t> buffer);
    // Reads exactly buffer.size() bytes or raises EReadError.
    void ReadBuffer(std::span<std::uint8_t> buffer);
    // Writes all bytes or raises EWriteError.
    void WriteBuffer(std::span<const std::uint8_t> buffer);
    std::uint32_t ReadUInt32();             // little-endian
    void WriteUInt32(std::uint32_t value);  // little-endian
    void WriteText(std::string_view text);  // the bytes as they are
};

// A stream in memory. Its storage is wiped whenever it is released or moved,
// so it may hold plaintext.
class MemoryStream final : public Stream {
  public:
    MemoryStream() = default;
    explicit MemoryStream(std::span<const std::uint8_t> content);
    explicit MemoryStream(std::string_view content);
    // Takes the bytes' storage over instead of copying it.
    explicit MemoryStream(SecureBytes&& content) noexcept : data_(std::move(content)) {}

    std::size_t Read(std::span<std::uint8_t> buffer) override;
    std::size_t Write(std::span<const std::uint8_t> buffer) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
    void SetSize(std::int64_t size) override;
    std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }
    void SetPosition(std::int64_t position) override;

    // Reserves storage without changing the size.
    void Reserve(std::size_t capacity) { data_.reserve(capacity); }
    // Wipes the content and sets size and position to 0.
    void Clear() noexcept;

    std::span<const std::uint8_t> Bytes() const noexcept { return data_; }
    std::span<std::uint8_t> Bytes() noexcept { return data_; }
    std::string_view Text() const noexcept;
    // Hands the content over without a copy and leaves the stream empty.
    SecureBytes Take() noexcept;

  private:
    SecureBytes data_;
    std::size_t position_ = 0;
};

// A stream over a file opened by path.
class FileStream final : public Stream {
  public:
    enum class Mode {
        OpenRead,       // existing file, read only
        OpenReadWrite,  // existing file, read and write
        Create,         // new or truncated file, read and write
        CreateNew,      // new file that must not exist yet, read and write
    };
    // Files are created with the given permission bits (owner-only by default,
    // since most files of this system hold secrets).
    FileStream(const std::filesystem::path& path, Mode mode, unsigned permissions = 0600);
    ~FileStream() override;

    std::size_t Read(std::span<std::uint8_t> buffer) override;
    std::size_t Write(std::span<const std::uint8_t> buffer) override;
    std::int64_t Size() const override;
    void SetSize(std::int64_t size) override;
    std::int64_t Position() const override { return position_; }
    void SetPosition(std::int64_t position) override;

    // Flushes the file's data to the disk.
    void Sync();
    // Syncs the file each time this many bytes were written since the last
    // sync (0, the default: only when asked). A large file then never puts
    // more than that before the disk at once, so that a small sync of
    // another file (a journal's) waits for one part of it, not for all of it.
    void SyncEvery(std::uint64_t bytes) noexcept { syncEvery_ = bytes; }
    int Handle() const noexcept { return fd_; }

  private:
    int fd_ = -1;
    std::int64_t position_ = 0;
    std::uint64_t syncEvery_ = 0;
    std::uint64_t unsynced_ = 0;
};

}  // namespace cv
