#pragma once
// The OpenID Connect provider of oidc_provider.py, run for one test on a free
// loopback port over HTTPS with a throwaway authority (CaFile). Mint signs
// tokens on the provider's side, forgeries included.

#include <nlohmann/json.hpp>
#include <string>

#include "support/oidc_peer_process.h"

namespace cv::test {

class TestOidcProvider : public OidcPeerProcess {
  public:
    TestOidcProvider();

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
};

}  // namespace cv::test
