#include "support/test_oidc_provider.h"

#include <stdexcept>
#include <vector>

namespace cv::test {

TestOidcProvider::TestOidcProvider() : folder_("cv_oidc") {
    process_.emplace(std::vector<std::string>{
        "/usr/bin/python3", std::string(CV_TEST_SUPPORT_DIR) + "/oidc_provider.py",
        folder_.Path().string()});
    try {
        port_ = process_->ReadPort(std::chrono::seconds(60));
    } catch (const std::exception& e) {
        Stop();
        throw std::runtime_error(std::string("the test OpenID Connect provider did not start "
                                             "(python3-cryptography missing?): ") +
                                 e.what());
    }
}

std::string TestOidcProvider::Issuer() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::string TestOidcProvider::DiscoveryEndpoint() const {
    return Issuer() + "/.well-known/openid-configuration";
}

std::string TestOidcProvider::Mint(const nlohmann::json& request) const {
    const HttpResponse answer =
        HttpClient(Http()).Post(Issuer() + "/mint", request.dump(), "application/json");
    if (answer.status != 200) {
        throw std::runtime_error("the provider did not mint the token");
    }
    return answer.body;
}

nlohmann::json TestOidcProvider::Stats() const {
    return nlohmann::json::parse(HttpClient(Http()).Get(Issuer() + "/stats").body);
}

void TestOidcProvider::Script(const nlohmann::json& answers) const {
    if (HttpClient(Http()).Post(Issuer() + "/script", answers.dump(), "application/json").status !=
        200) {
        throw std::runtime_error("the provider did not take the script");
    }
}

nlohmann::json TestOidcProvider::Requests() const {
    return nlohmann::json::parse(HttpClient(Http()).Get(Issuer() + "/requests").body);
}

void TestOidcProvider::Stop() {
    if (process_) {
        process_->Stop();
    }
}

}  // namespace cv::test
