// Feeds arbitrary text to the server's reading of the server-options
// document a console sends to change them. What must hold: the reading
// reports what stopped it rather than failing otherwise, and values read
// from a document, sent as a console sends them and read by the server into
// the values it started from, are sent again the very same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/model/server_options_document.h"
#include "platform/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const cv::ServerOptionValues start;
    cv::ServerOptionValues first = start;
    try {
        const cv::OptionsReadResult read =
            cv::ReadServerOptions(std::string_view(reinterpret_cast<const char*>(data), size),
                                  first, cv::OptionSide::Server);
        if (!read.failure.empty() || !read.foundServerOptions) {
            return 0;
        }
    } catch (const cv::Exception&) {
        return 0;
    }
    // The server's range check runs on whatever was read.
    static_cast<void>(cv::CheckOptionRanges(first));
    const std::string text = cv::GenerateServerOptions(first);
    if (text.empty()) {
        return 0;
    }
    cv::ServerOptionValues second = start;
    const cv::OptionsReadResult again = cv::ReadServerOptions(text, second, cv::OptionSide::Server);
    if (!again.failure.empty() || cv::GenerateServerOptions(second) != text) {
        __builtin_trap();
    }
    return 0;
}
