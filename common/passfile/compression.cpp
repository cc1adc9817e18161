#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/passfile/encodings.h"
#include "common/passfile/zlib_alloc.h"
#include "platform/exceptions.h"

namespace cv {

namespace {

constexpr std::size_t kBufferSize = 0x40000;  // 256 KiB

// zlib keeps recent plaintext in its window; its memory is wiped before it is
// freed. A header in front of each block remembers the size for the wipe.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* WipingMalloc(std::size_t bytes) {
    auto* block = static_cast<unsigned char*>(std::malloc(bytes + kHeader));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &bytes, sizeof bytes);
    return block + kHeader;
}

void WipingRelease(void* address) {
    if (address == nullptr) {
        return;
    }
    auto* block = static_cast<unsigned char*>(address) - kHeader;
    std::size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    SecureZero(address, bytes);
    std::free(block);
}

}  // namespace

voidpf WipingZlibAlloc(voidpf /*opaque*/, uInt items, uInt size) {
    return WipingMalloc(static_cast<std::size_t>(items) * size);
}

void WipingZlibFree(voidpf /*opaque*/, voidpf address) {
    WipingRelease(address);
}

namespace {

// libdeflate's compressors see the plaintext too; their memory is wiped the
// same way. The allocator is process-wide, set before the first compressor.
struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const noexcept {
        libdeflate_free_compressor(compressor);
    }
};

std::unique_ptr<libdeflate_compressor, CompressorFree> NewCompressor(int level) {
    static std::once_flag wiping;
    std::call_once(wiping, [] { libdeflate_set_memory_allocator(WipingMalloc, WipingRelease); });
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(level));
    if (!compressor) {
        throw EOutOfMemory();
    }
    return compressor;
}

std::string ZlibMessage(const z_stream& zs, int code) {
    return zs.msg != nullptr ? zs.msg : zError(code);
}

void ReportProgress(const TCryptProgressEvent& progress, std::int64_t done, std::int64_t total) {
    if (!progress) {
        return;
    }
    bool cancel = false;
    progress(done, total, cancel);
    if (cancel) {
        throw EAbort();
    }
}

// A fixed-size buffer that is zeroed when it is released, whatever the way out.
class ZeroedBuffer {
  public:
    ZeroedBuffer() : bytes_(kBufferSize) {}
    ~ZeroedBuffer() { SecureZero(bytes_.data(), bytes_.size()); }
    ZeroedBuffer(const ZeroedBuffer&) = delete;
    ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;
    std::span<std::uint8_t> Span() noexcept { return bytes_; }
    std::uint8_t* Data() noexcept { return bytes_.data(); }

  private:
    SecureBytes bytes_;
};

class Deflater {
  public:
    explicit Deflater(int level) {
        zs_.zalloc = WipingZlibAlloc;
        zs_.zfree = WipingZlibFree;
        const int rc = deflateInit(&zs_, level);
        if (rc == Z_MEM_ERROR) {
            throw EOutOfMemory();
        }
        if (rc != Z_OK) {
            throw EZlibError(ZlibMessage(zs_, rc));
        }
    }
    ~Deflater() { deflateEnd(&zs_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Feeds input (empty with finish to end the stream) and writes what
    // deflate produces to the target.
    void Feed(std::span<const std::uint8_t> input, bool finish, Stream& target) {
        zs_.next_in = const_cast<Bytef*>(input.data());
        zs_.avail_in = static_cast<uInt>(input.size());
        const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            zs_.next_out = out_.Data();
            zs_.avail_out = static_cast<uInt>(kBufferSize);
            const int rc = deflate(&zs_, flush);
            if (rc == Z_STREAM_ERROR) {
                throw EZlibError(ZlibMessage(zs_, rc));
            }
            const std::size_t have = kBufferSize - zs_.avail_out;
            target.WriteBuffer(out_.Span().first(have));
            if (finish ? rc == Z_STREAM_END : zs_.avail_in == 0 && zs_.avail_out != 0) {
                break;
            }
        }
    }

  private:
    z_stream zs_{};
    ZeroedBuffer out_;
};

// Reads the inflated content of one zlib stream, like a read-only stream.
// The compressed bytes come from a stream, or straight from memory without
// a copy; memory is fed to zlib in pieces of at most 1 GiB (zlib counts in
// 32 bits).
class Inflater {
  public:
    explicit Inflater(Stream& source) : source_(&source) { Init(); }
    explicit Inflater(std::span<const std::uint8_t> source) : rest_(source) { Init(); }
    ~Inflater() { inflateEnd(&zs_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Fills the buffer unless the stream ends first; returns the count, 0 at
    // the end. A source that ends before the stream is damaged data, or,
    // when it is only the stream's start, the end of what can be read.
    std::size_t Read(std::span<std::uint8_t> buffer, bool sourceIsStart = false) {
        zs_.next_out = buffer.data();
        zs_.avail_out = static_cast<uInt>(buffer.size());
        while (!ended_ && zs_.avail_out > 0) {
            if (zs_.avail_in == 0 && !Refill()) {
                if (sourceIsStart) {
                    break;
                }
                throw EZlibError(zError(Z_DATA_ERROR));
            }
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended_ = true;
                if (source_ != nullptr) {
                    // Leave the source right behind the compressed data.
                    source_->SetPosition(source_->Position() - zs_.avail_in);
                }
                zs_.avail_in = 0;
            } else if (rc == Z_MEM_ERROR) {
                throw EOutOfMemory();
            } else if (rc != Z_OK) {
                throw EZlibError(ZlibMessage(zs_, rc == Z_NEED_DICT ? Z_DATA_ERROR : rc));
            }
        }
        return buffer.size() - zs_.avail_out;
    }

  private:
    static constexpr std::size_t kMaxFeed = std::size_t{1} << 30;

    void Init() {
        zs_.zalloc = WipingZlibAlloc;
        zs_.zfree = WipingZlibFree;
        const int rc = inflateInit(&zs_);
        if (rc == Z_MEM_ERROR) {
            throw EOutOfMemory();
        }
        if (rc != Z_OK) {
            throw EZlibError(ZlibMessage(zs_, rc));
        }
    }

    // Gives zlib the next compressed bytes; false when there are none.
    bool Refill() {
        if (source_ != nullptr) {
            const std::size_t n = source_->Read(in_.Span());
            zs_.next_in = in_.Data();
            zs_.avail_in = static_cast<uInt>(n);
            return n != 0;
        }
        const std::size_t n = std::min(rest_.size(), kMaxFeed);
        zs_.next_in = const_cast<Bytef*>(rest_.data());
        zs_.avail_in = static_cast<uInt>(n);
        rest_ = rest_.subspan(n);
        return n != 0;
    }

    Stream* source_ = nullptr;
    std::span<const std::uint8_t> rest_;
    z_stream zs_{};
    ZeroedBuffer in_;
    bool ended_ = false;
};

int ZlibLevel(int level) {
    switch (level) {
        case clNone:
            return 0;
        case clFastest:
            return 1;
        case clDefault:
            return Z_DEFAULT_COMPRESSION;
        case clMax:
            return 9;
        default:
            throw Exception("Invalid compression level " + std::to_string(level));
    }
}

// libdeflate's levels run to 12; zlib's 9 stays the most, since the levels
// above it cost many times the time for a few per cent.
int DeflateLevel(int level) {
    const int zlibLevel = ZlibLevel(level);
    return zlibLevel == Z_DEFAULT_COMPRESSION ? 6 : zlibLevel;
}

void AddOutput(std::int64_t& done, std::size_t count, std::int64_t maxOutput) {
    done += static_cast<std::int64_t>(count);
    if (done > maxOutput) {
        throw EOutOfMemory();
    }
}

}  // namespace

void CompressStream(Stream& source, Stream& target, const TCryptProgressEvent& progress,
                    int level) {
    Deflater deflater(ZlibLevel(level));
    const std::int64_t total = source.Size();
    std::int64_t done = 0;
    ZeroedBuffer buffer;
    for (;;) {
        const std::size_t n = source.Read(buffer.Span());
        deflater.Feed(buffer.Span().first(n), false, target);
        done += static_cast<std::int64_t>(n);
        ReportProgress(progress, done, total);
        if (n == 0) {
            break;
        }
    }
    deflater.Feed({}, true, target);
}

void CompressBytes(std::span<const std::uint8_t> source, MemoryStream& target, int level) {
    const auto compressor = NewCompressor(DeflateLevel(level));
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), source.size());
    const std::int64_t start = target.Position();
    target.SetSize(start + static_cast<std::int64_t>(bound));
    const auto room = target.Bytes().subspan(static_cast<std::size_t>(start));
    const std::size_t written = libdeflate_zlib_compress(compressor.get(), source.data(),
                                                         source.size(), room.data(), room.size());
    if (written == 0) {
        // The bound holds for any input; nothing written means a fault.
        throw EZlibError("deflate failed");
    }
    target.SetSize(start + static_cast<std::int64_t>(written));
    target.SetPosition(start + static_cast<std::int64_t>(written));
}

void DecompressStream(Stream& source, Stream& target, const TCryptProgressEvent& progress,
                      std::int64_t maxOutput) {
    maxOutput = std::max<std::int64_t>(maxOutput, 0);
    ZeroedBuffer buffer;
    std::int64_t total = 0;
    if (progress) {
        // The callback wants the inflated size up front: one pass to learn it.
        const std::int64_t start = source.Position();
        {
            Inflater counter(source);
            while (const std::size_t n = counter.Read(buffer.Span())) {
                AddOutput(total, n, maxOutput);
            }
        }
        source.SetPosition(start);
    }
    Inflater inflater(source);
    std::int64_t done = 0;
    for (;;) {
        const std::size_t n = inflater.Read(buffer.Span());
        AddOutput(done, n, maxOutput);
        target.WriteBuffer(buffer.Span().first(n));
        ReportProgress(progress, done, total);
        if (n == 0) {
            break;
        }
    }
}

std::size_t InflateStart(std::span<const std::uint8_t> start, std::span<std::uint8_t> target) {
    Inflater inflater(start);
    return inflater.Read(target, true);
}

SecureString InflateText(std::span<const std::uint8_t> source, std::int64_t maxOutput) {
    maxOutput = std::max<std::int64_t>(maxOutput, 0);
    // A first pass learns the size, so the text is allocated once at its
    // size: growing it would touch and copy several times as much memory.
    std::int64_t total = 0;
    {
        ZeroedBuffer buffer;
        Inflater counter(source);
        while (const std::size_t n = counter.Read(buffer.Span())) {
            AddOutput(total, n, maxOutput);
        }
    }
    SecureString text;
    ResizePrefaulted(text, static_cast<std::size_t>(total));
    Inflater inflater(source);
    inflater.Read({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
    return text;
}

}  // namespace cv
