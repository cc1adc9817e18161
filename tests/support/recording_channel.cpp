/*
 * Decodes the recorded frames back into packets, leaving the frames in place so that a reply can
 * be read repeatedly.
 */
#include "support/recording_channel.h"

#include <span>
#include <stdexcept>

#include "common/passfile/builtin_keys.h"
#include "platform/stream.h"

namespace cv::test {

TCSDataPacket RecordingChannel::Reply(std::size_t index) const {
    const SecureBytes& frame = frames.at(index);
    // Decoding starts after the first 8 bytes: a frame of 20 bytes leaves 12 for the packet.
    MemoryStream body{std::span<const std::uint8_t>(frame).subspan(8)};
    TCSDataPacket packet;
    packet.LoadFromStream(body, BuiltinKey());
    return packet;
}

TCSDataPacket RecordingChannel::LastReply() const {
    if (frames.empty()) {
        throw std::runtime_error("no reply");
    }
    return Reply(frames.size() - 1);
}

}  // namespace cv::test
