// Feeds arbitrary datagrams to the reading of a time server's answer, as a
// peer on the network may send them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/models/policies/time_server_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The echo the reading expects: taken from the input when it has one,
    // so that both the stray and the answering paths are reached.
    std::uint64_t sent = 0;
    if (size >= 32) {
        for (std::size_t i = 24; i < 32; ++i) {
            sent = (sent << 8) | data[i];
        }
    }
    (void)cv::ReadSntpReply(std::span(data, size), sent, 1'700'000'000'000, 1'700'000'000'050);
    return 0;
}
