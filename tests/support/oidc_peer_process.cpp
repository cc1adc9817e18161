/*
 * Starts the provider script, waits for the port it reports and builds the provider's addresses
 * from that port.
 */
#include "support/oidc_peer_process.h"

#include <stdexcept>

namespace cv::test {

OidcPeerProcess::OidcPeerProcess(std::string_view folderPrefix, std::vector<std::string> argv,
                                 std::string_view failure)
    : folder_(folderPrefix) {
    argv.push_back(folder_.Path().string());
    process_.emplace(std::move(argv));
    try {
        port_ = process_->ReadPort(std::chrono::seconds(60));
    } catch (const std::exception& e) {
        // A constructor that throws never reaches its own destructor, so the script is ended here
        // before the error is passed on with the caller's text in front.
        Stop();
        throw std::runtime_error(std::string(failure) + ": " + e.what());
    }
}

std::string OidcPeerProcess::Issuer() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::string OidcPeerProcess::DiscoveryEndpoint() const {
    return Issuer() + "/.well-known/openid-configuration";
}

void OidcPeerProcess::Stop() {
    if (process_) {
        process_->Stop();
    }
}

}  // namespace cv::test
