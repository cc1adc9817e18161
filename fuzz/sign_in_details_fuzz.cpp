// Feeds arbitrary text to the server's reading of a sign-in's details, as
// any peer that reaches the sign-in may send them, and to the console's
// reading of the trust offer in a wrong-code reply.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/wire/client_description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)cv::ClientDescriptionText(cv::DecodeClientDescription(text));
    (void)cv::DecodeTrustOffer(text);
    const std::optional<cv::SignInDetails> details = cv::DecodeSignInDetails(text);
    if (details) {
        // What was read is written again and reads back.
        (void)cv::DecodeSignInDetails(cv::EncodeSignInDetails(*details));
    }
    return 0;
}
