// Feeds arbitrary text to the reading of the mirror settings, as a console
// sends it to the server and the server answers it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/wire/mirror_settings.h"
#include "platform/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const cv::MirrorSettings settings =
            cv::DecodeMirrorSettings({reinterpret_cast<const char*>(data), size});
        // What was read is written again and reads back.
        (void)cv::DecodeMirrorSettings(cv::EncodeMirrorSettings(settings));
    } catch (const cv::EOSError&) {
    }
    return 0;
}
