#pragma once
// The OpenID Connect provider of oidc_provider.py, run for one test on a free
// loopback port over HTTPS with a throwaway authority (CaFile). Mint signs
// tokens on the provider's side, forgeries included.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/oidc/http_client.h"
#include "support/script_process.h"
#include "support/temp_folder.h"

namespace cv::test {

class TestOidcProvider {
  public:
    TestOidcProvider();
    ~TestOidcProvider() { Stop(); }
    TestOidcProvider(const TestOidcProvider&) = delete;
    TestOidcProvider& operator=(const TestOidcProvider&) = delete;

    int Port() const noexcept { return port_; }
    // "https://127.0.0.1:<port>", also the issuer.
    std::string Issuer() const;
    std::string DiscoveryEndpoint() const;
    std::filesystem::path CaFile() const { return folder_ / "ca.pem"; }
    HttpOptions Http() const { return {.caFile = CaFile(), .timeoutSeconds = 10}; }

    // A token: {"claims": {... null removes}, "header": {...}, "aud": "...",
    // "key": "rsa" | "ec" | "foreign" | "none" | "hs-public"}.
    std::string Mint(const nlohmann::json& request) const;
    // How often the discovery document, the key set and the token endpoint
    // were asked for.
    nlohmann::json Stats() const;
    // Management API answers under "/api/" ({"GET /api/users?x": {"status",
    // "body", "reason"}}), and the requests made there since the last call
    // ([{"path", "authorization", "consistency"}]).
    void Script(const nlohmann::json& answers) const;
    nlohmann::json Requests() const;

    void Stop();

  private:
    TempFolder folder_;
    std::optional<ScriptProcess> process_;
    int port_ = 0;
};

}  // namespace cv::test
