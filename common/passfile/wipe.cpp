#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "common/passfile/encodings.h"
#include "platform/exceptions.h"
#include "platform/random.h"
#include "platform/secure.h"

namespace cv {

namespace {

constexpr std::size_t kPatternSize = 4096;

std::uint8_t DrawPatternValue() noexcept {
    try {
        std::uint8_t value = 0;
        RandomBytes(std::span(&value, 1));
        return value;
    } catch (...) {
        // The value is no secret; the clock will do when the CSPRNG fails.
        return static_cast<std::uint8_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

const std::array<std::uint8_t, kPatternSize>& Pattern() noexcept {
    static const std::array<std::uint8_t, kPatternSize> pattern = [] {
        std::array<std::uint8_t, kPatternSize> bytes{};
        bytes.fill(WipePatternValue());
        return bytes;
    }();
    return pattern;
}

// Draw the value while the program starts, before any thread asks for it.
[[maybe_unused]] const std::uint8_t kDrawnAtStart = WipePatternValue();

// Keeps the compiler from dropping stores to memory that is about to be freed.
void KeepStores(void* data) noexcept {
    asm volatile("" : : "r"(data) : "memory");
}

}  // namespace

std::uint8_t WipePatternValue() noexcept {
    static const std::uint8_t value = DrawPatternValue();
    return value;
}

void WipeStream(Stream& stream) {
    const std::int64_t size = stream.Size();
    if (size > 0) {
        const auto& pattern = Pattern();
        stream.SetPosition(0);
        while (stream.Position() < size) {
            const auto piece = static_cast<std::size_t>(
                std::min<std::int64_t>(kPatternSize, size - stream.Position()));
            stream.WriteBuffer(std::span(pattern).first(piece));
        }
    }
    stream.SetSize(0);
}

void OverwriteStream(Stream& stream) noexcept {
    try {
        const auto& pattern = Pattern();
        stream.SetPosition(0);
        const std::int64_t size = stream.Size();
        while (stream.Position() < size) {
            if (stream.Write(pattern) == 0) {
                break;
            }
        }
    } catch (...) {
        // Wiping is best effort here; callers use it on their way out.
    }
}

void WipeBytes(std::span<std::uint8_t> bytes) noexcept {
    const auto& pattern = Pattern();
    for (std::size_t pos = 0; pos < bytes.size(); pos += kPatternSize) {
        const std::size_t piece = std::min(kPatternSize, bytes.size() - pos);
        std::memcpy(bytes.data() + pos, pattern.data(), piece);
    }
    KeepStores(bytes.data());
}

void WipeString(std::string& text) noexcept {
    // Readers wipe every cell they held; a random draw per call made a large
    // file cost seconds per megabyte.
    SecureZero(text.data(), text.size());
}

void PrefaultForWrite(void* data, std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t kLeast = 1024 * 1024;
    if (size < kLeast) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    if (end > start) {
        // A failure only means the pages fault in one by one as usual.
        (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)size;
#endif
}

void ResizePrefaulted(SecureString& text, std::size_t size) {
    text.reserve(size);
    PrefaultForWrite(text.data(), size);
    text.resize(size);
}

}  // namespace cv
