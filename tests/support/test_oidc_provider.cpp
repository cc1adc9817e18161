/*
 * A Python provider runs as a child process under the base class, and the test steers it over HTTP
 * on paths below its issuer address. Queue answers with Script before the code under test asks for
 * them, then read what it sent with Requests.
 */
#include "support/test_oidc_provider.h"

#include <stdexcept>
#include <vector>

namespace cv::test {

TestOidcProvider::TestOidcProvider()
    : OidcPeerProcess("cv_oidc",
                      {"/usr/bin/python3", std::string(CV_TEST_SUPPORT_DIR) + "/oidc_provider.py"},
                      "the test OpenID Connect provider did not start "
                      "(python3-cryptography missing?)") {}

// The request travels as JSON and the token comes back as the bare response body.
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

// Reading has a side effect on the provider's list, so keep the result if it is needed twice.
nlohmann::json TestOidcProvider::Requests() const {
    return nlohmann::json::parse(HttpClient(Http()).Get(Issuer() + "/requests").body);
}

}  // namespace cv::test
