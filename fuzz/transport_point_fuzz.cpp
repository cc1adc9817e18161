// Peer keys on the transport curve as a connection receives them: as PEM text
// through TECDH, and an input of a point's size also as the point of an
// otherwise well-formed key, which takes the reading straight from its point.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/model/ecdh.h"
#include "common/passfile/encodings.h"

namespace {

cv::TECDH& Own() {
    static const std::unique_ptr<cv::TECDH> own = [] {
        auto side = std::make_unique<cv::TECDH>();
        side->Initialize();
        return side;
    }();
    return *own;
}

void Agree(std::string_view peerKey) {
    Own().SetPeerKey(peerKey);
    try {
        Own().GetCommonSecret();
    } catch (const std::exception&) {
        // Refused keys end here.
    }
}

// The own public key's text with its point replaced.
std::string KeyWithPoint(std::span<const std::uint8_t, cv::kTransportPointSize> point) {
    const std::string pem = Own().GetPublicKey();
    std::string body;
    for (std::size_t at = pem.find('\n') + 1; pem.compare(at, 5, "-----") != 0;) {
        const std::size_t end = pem.find('\n', at);
        body += pem.substr(at, end - at);
        at = end + 1;
    }
    cv::SecureBytes der = cv::DecodeBase64(body);
    std::copy(point.begin(), point.end(), der.end() - cv::kTransportPointSize);
    const std::string encoded = cv::EncodeBase64(der);
    std::string key = "-----BEGIN PUBLIC KEY-----\n";
    for (std::size_t at = 0; at < encoded.size(); at += 64) {
        key += encoded.substr(at, 64) + "\n";
    }
    return key + "-----END PUBLIC KEY-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Agree(std::string_view(reinterpret_cast<const char*>(data), size));
    if (size == cv::kTransportPointSize) {
        Agree(KeyWithPoint(std::span<const std::uint8_t, cv::kTransportPointSize>(data, size)));
    }
    return 0;
}
