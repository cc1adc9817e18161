/*
 * Finds a frame's request code without decoding the whole frame. It undoes the layers in the order
 * LoadFromStream does, deciphering and then inflating, but only as far as the first four body
 * bytes, where SaveToStream puts the request type.
 */
#include "common/wire/frame_peek.h"

#include <algorithm>
#include <array>

#include "common/passfile/cipher.h"
#include "common/passfile/encodings.h"
#include "common/wire/packet.h"

namespace cv {

namespace {

constexpr std::size_t kCipherBlock = 16;

std::uint32_t LittleEndianWord(std::span<const std::uint8_t> bytes) {
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::optional<std::uint32_t> PeekRequestCode(std::span<const std::uint8_t> start,
                                             const TKey256& key) {
    start = start.first(std::min(start.size(), kFramePeekBytes));
    if (start.size() < 4) {
        return std::nullopt;
    }
    const std::uint32_t mode = LittleEndianWord(start);
    std::span<const std::uint8_t> body = start.subspan(4);

    // Whole cipher blocks only: the prefix never holds the padded final one.
    SecureBytes deciphered;
    if ((mode & (pmEncryptCBC | pmEncryptECB)) != 0) {
        const TAes aes(key.span(), TAes::Direction::Decrypt);
        // CBC is tested first, so it wins when both bits are set, as in LoadFromStream.
        if ((mode & pmEncryptCBC) != 0) {
            if (body.size() < kCipherBlock) {
                return std::nullopt;
            }
            // The first block is the chaining value, not payload, so it is taken off before
            // deciphering.
            std::array<std::uint8_t, kCipherBlock> chain{};
            std::copy_n(body.begin(), kCipherBlock, chain.begin());
            body = body.subspan(kCipherBlock);
            // Rounds down to whole blocks: 100 bytes left give 96 deciphered.
            deciphered.resize(body.size() / kCipherBlock * kCipherBlock);
            aes.DecryptCbc(body.first(deciphered.size()), deciphered, chain);
        } else {
            deciphered.resize(body.size() / kCipherBlock * kCipherBlock);
            aes.DecryptEcb(body.first(deciphered.size()), deciphered);
        }
        // body now views deciphered, which is why that buffer is declared outside this branch.
        body = deciphered;
    }

    std::array<std::uint8_t, 4> code{};
    if ((mode & pmCompress) != 0) {
        if (InflateStart(body, code) < code.size()) {
            return std::nullopt;
        }
    } else if (body.size() >= code.size()) {
        std::copy_n(body.begin(), code.size(), code.begin());
    } else {
        return std::nullopt;
    }
    return LittleEndianWord(code);
}

}  // namespace cv
