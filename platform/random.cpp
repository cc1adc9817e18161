#include "platform/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "platform/exceptions.h"

namespace cv {

void RandomBytes(std::span<std::uint8_t> buffer) {
    // RAND_bytes takes an int count; larger buffers go in pieces.
    constexpr std::size_t kMaxPiece = INT_MAX;
    for (std::size_t pos = 0; pos < buffer.size();) {
        const std::size_t piece = std::min(kMaxPiece, buffer.size() - pos);
        if (RAND_bytes(buffer.data() + pos, static_cast<int>(piece)) != 1) {
            throw Exception("The random number generator failed.");
        }
        pos += piece;
    }
}

std::uint32_t RandomUInt32() {
    std::uint8_t bytes[4];
    RandomBytes(bytes);
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t RandomBelow(std::uint32_t n) {
    if (n == 0) {
        throw Exception("RandomBelow needs a range above 0.");
    }
    // Values below 2^32 mod n would make the low results more likely; skip them.
    const std::uint32_t threshold = (0u - n) % n;
    for (;;) {
        const std::uint32_t r = RandomUInt32();
        if (r >= threshold) {
            return r % n;
        }
    }
}

}  // namespace cv
