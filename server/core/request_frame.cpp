#include "server/core/request_frame.h"

#include <algorithm>

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"

namespace cv {

std::uint64_t LargestRequestFrame(std::uint32_t code) noexcept {
    const RequestRow* row = FindRequestRow(code);
    if (row == nullptr) {
        row = FindRequestRow(code & ~rqOfflineFlag);
    }
    const BlockLimits limits = row != nullptr ? row->limits : BlockLimits{kMaxPacketText, 0, 0};
    // Code, result, then each block after its size field.
    const std::uint64_t body = 8 + 4 + std::min(limits.text, kMaxPacketText) + 4 +
                               std::min(limits.data, kMaxPacketData) + 4 +
                               std::min(limits.data2, kMaxPacketData2);
    // zlib's bound for data deflate cannot shrink (compressBound), then the
    // cipher's chaining block and padded final block.
    const std::uint64_t deflated = body + (body >> 12) + (body >> 14) + (body >> 25) + 13;
    return kFrameHeaderSize + 2 * 16 + deflated;
}

}  // namespace cv
