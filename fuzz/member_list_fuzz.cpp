// Feeds arbitrary text to the server's reading of a group request's member
// block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/wire/id_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const cv::MemberList members =
        cv::DecodeMemberList({reinterpret_cast<const char*>(data), size});
    // A list read is written again unchanged: the console's block for it
    // must not say "unchanged" or lose an id.
    if (cv::DecodeMemberList(cv::EncodeMemberList(members)) != members) {
        std::abort();
    }
    return 0;
}
