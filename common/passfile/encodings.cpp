/*
 * Hands text to a stream unchanged and copies between streams through one buffer of at most 1 MiB,
 * so memory use stays bounded however long the source is.
 */
#include <algorithm>

#include "common/passfile/encodings.h"
#include "platform/exceptions.h"

namespace cv {

namespace {
constexpr std::int64_t kMaxCopyChunk = 0x100000;  // 1 MiB
}  // namespace

void WriteUTF8(Stream& stream, std::string_view text) {
    stream.WriteText(text);
}

std::int64_t CopyStreamChunked(Stream& target, Stream& source, std::int64_t count) {
    if (count <= 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    if (count == 0) {
        return 0;
    }
    // A count of 2.5 MiB goes through in pieces of 1, 1 and 0.5 MiB.
    SecureBytes chunk(static_cast<std::size_t>(std::min<std::int64_t>(count, kMaxCopyChunk)));
    for (std::int64_t left = count; left > 0;) {
        const auto piece =
            std::span(chunk).first(static_cast<std::size_t>(std::min(left, kMaxCopyChunk)));
        source.ReadBuffer(piece);
        target.WriteBuffer(piece);
        left -= static_cast<std::int64_t>(piece.size());
    }
    return count;
}

}  // namespace cv
