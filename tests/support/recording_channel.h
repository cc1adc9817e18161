#pragma once
// A connection that keeps the frames a handler queues and whether it was
// closed, so that handlers run in process without a socket.

#include <chrono>
#include <cstddef>
#include <vector>

#include "common/wire/packet.h"
#include "platform/secure.h"
#include "server/core/cv_context.h"

namespace cv::test {

class RecordingChannel final : public ConnectionChannel {
  public:
    void QueueFrame(SecureBytes frame) override { frames.push_back(std::move(frame)); }
    void CloseGracefully() override { closed = true; }
    void DelayAnswers(std::chrono::milliseconds pause) override { delays.push_back(pause); }

    // A queued reply, decoded with the bootstrap key.
    TCSDataPacket Reply(std::size_t index = 0) const;
    TCSDataPacket LastReply() const;

    std::vector<SecureBytes> frames;
    bool closed = false;
    // The pauses asked before the answers went out.
    std::vector<std::chrono::milliseconds> delays;
};

}  // namespace cv::test
