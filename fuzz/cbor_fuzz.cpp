// Feeds arbitrary bytes to the CBOR decoder and to the authenticator-data
// parser. Whatever decodes must have a text form, and its encoding must read
// back to an item that encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/identity/auth_data.h"
#include "common/identity/cbor.h"
#include "platform/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    try {
        std::size_t consumed = 0;
        const cv::TCborItemPtr item = cv::TCborDecoding::DecodeData(input, consumed);
        if (consumed > size) {
            std::abort();
        }
        volatile std::size_t sink = item->ToString().size();
        (void)sink;
        const std::vector<std::uint8_t> encoded = cv::CborEncodeBytes(*item);
        const std::vector<std::uint8_t> again =
            cv::CborEncodeBytes(*cv::TCborDecoding::DecodeData(encoded));
        if (encoded != again) {
            std::abort();
        }
    } catch (const cv::Exception&) {
        // Refused input, or a simple value the encoder has no form for.
    }
    try {
        const cv::TAuthData authData(input);
        volatile std::size_t sink = authData.ToString().size() + authData.CosePublicKey().size();
        (void)sink;
    } catch (const cv::Exception&) {
        // Malformed authenticator data.
    }
    return 0;
}
