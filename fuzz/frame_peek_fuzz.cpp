// Feeds arbitrary bytes to the request-code peek, as the first piece of a
// long frame from a peer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/wire/frame_peek.h"
#include "platform/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const cv::TKey256 key = [] {
        cv::TKey256 k;
        for (std::size_t i = 0; i < k.size(); ++i) {
            k[i] = static_cast<std::uint8_t>(i);
        }
        return k;
    }();
    try {
        (void)cv::PeekRequestCode(std::span(data, size), key);
    } catch (const cv::Exception&) {
    }
    return 0;
}
