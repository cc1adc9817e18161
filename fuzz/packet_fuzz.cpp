// Feeds arbitrary bytes to the frame reader as a peer before and after sign-in.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/wire/packet.h"
#include "platform/exceptions.h"

// Reads each input as one frame under the pre-sign-in limits and again under the console limits; a
// cv::Exception counts as a refusal, and any other exception escapes to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Fixed bytes 0, 1, 2 and so on, so a saved input meets the same key on replay.
    static const cv::TKey256 key = [] {
        cv::TKey256 k;
        for (std::size_t i = 0; i < k.size(); ++i) {
            k[i] = static_cast<std::uint8_t>(i);
        }
        return k;
    }();
    for (const auto& limits : {cv::kServerPreSignInLimits, cv::kConsoleFrameLimits}) {
        // Built anew for each limit set, so the second read starts at the input's first byte
        // again.
        cv::MemoryStream frame(std::span(data, size));
        cv::TCSDataPacket packet;
        try {
            cv::ReadFrame(frame, key, packet, limits);
        } catch (const cv::Exception&) {
        }
    }
    return 0;
}
