// The request code read from the first piece of a long frame, in every mode
// a sender uses.

#include "common/wire/frame_peek.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/exceptions.h"

namespace cv::frame_peek_test {
namespace {

TKey256 PeekKey() {
    TKey256 key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i * 11 + 3);
    }
    return key;
}

// A frame's bytes from its mode word on.
std::vector<std::uint8_t> FrameBody(const TCSDataPacket& packet, const TKey256& key,
                                    std::uint32_t mode) {
    MemoryStream frame;
    packet.SaveToStream(frame, key, mode);
    const auto bytes = frame.Bytes();
    return {bytes.begin() + 8, bytes.end()};
}

TEST(FramePeek, TheFirstPieceNamesTheRequestInEveryMode) {
    const TKey256 key = PeekKey();
    TCSDataPacket packet;
    packet.dwRequestType = rqImportEntries | rqOfflineFlag;
    packet.SetText("Import");
    // Data that does not shrink, so that every frame is longer than its first piece.
    packet.lpData.resize(0x30000);
    std::uint32_t seed = 1;
    for (std::uint8_t& byte : packet.lpData) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    for (const std::uint32_t mode : {0u, pmCompress, pmEncryptECB, pmEncryptCBC,
                                     pmEncryptCBC | pmCompress, pmEncryptECB | pmCompress}) {
        SCOPED_TRACE(mode);
        const std::vector<std::uint8_t> body = FrameBody(packet, key, mode);
        ASSERT_GT(body.size(), kFramePeekBytes);
        const std::span<const std::uint8_t> first(body.data(), kFramePeekBytes);
        EXPECT_EQ(PeekRequestCode(first, key), packet.dwRequestType);
        // Too short a start says nothing yet.
        EXPECT_EQ(PeekRequestCode(first.first(3), key), std::nullopt);
    }
}

TEST(FramePeek, AStartThatNeverReachesTheCodeGivesNone) {
    const TKey256 key = PeekKey();
    // Empty stored deflate blocks, which produce nothing, fill the whole piece.
    std::vector<std::uint8_t> body = {pmCompress, 0, 0, 0, 0x78, 0x01};
    while (body.size() + 5 <= kFramePeekBytes) {
        body.insert(body.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
    }
    EXPECT_EQ(PeekRequestCode(body, key), std::nullopt);
    // Data that is not a compressed stream at all is refused.
    const std::vector<std::uint8_t> junk = {pmCompress, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_THROW(PeekRequestCode(junk, key), Exception);
}

}  // namespace
}  // namespace cv::frame_peek_test
