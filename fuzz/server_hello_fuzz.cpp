// Feeds arbitrary text to the console's reading of the server's facts, as a
// server or a discovery answer on the network may send them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/wire/server_hello.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const cv::ServerHello hello =
        cv::DecodeServerHello({reinterpret_cast<const char*>(data), size});
    // What was read is written again and reads back.
    (void)cv::DecodeServerHello(cv::EncodeServerHello(hello));
    return 0;
}
