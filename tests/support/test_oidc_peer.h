#pragma once
// The OpenID Connect provider of the npm package oidc-provider
// (oidc_peer/provider.js), run for a test on a free loopback port over HTTPS
// with a throwaway authority (CaFile); forged tokens are signed there with
// the npm package jose. scripts/setup-deps.sh installs both.

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/oidc/sign_in_window.h"
#include "support/oidc_peer_process.h"

namespace cv::test {

class TestOidcPeer : public OidcPeerProcess {
  public:
    // Raises std::runtime_error when Node.js or the packages are missing or
    // the provider does not start.
    TestOidcPeer();

    // A token signed by jose: {"claims": {... null removes}, "header": {...},
    // "aud": "...", "key": "rsa" | "ec" | "foreign" | "none" | "hs-public"}.
    std::string Mint(const nlohmann::json& request) const;
    // How often the discovery document, the key set and the token endpoint
    // were asked for.
    nlohmann::json Stats() const;
};

// The user at the system browser, as a script (oidc_peer/browser.js): it
// follows the provider's redirects, signs in as "user-1" on the provider's
// login form, consents, and lands on the client's loopback listener.
class PeerBrowser final : public SignInBrowser {
  public:
    enum class Mode {
        signIn,
        // Takes the login form's cancel link.
        cancel,
        // Signs in, but the answer names another issuer.
        foreignIssuer,
    };
    explicit PeerBrowser(std::filesystem::path caFile, Mode mode = Mode::signIn)
        : caFile_(std::move(caFile)), mode_(mode) {}
    // Waits for the scripts it started.
    ~PeerBrowser() override;
    PeerBrowser(const PeerBrowser&) = delete;
    PeerBrowser& operator=(const PeerBrowser&) = delete;

    // Starts the script and returns at once, as the system browser does.
    bool Open(const std::string& url) override;
    std::vector<std::string> opened;

  private:
    std::filesystem::path caFile_;
    Mode mode_;
    std::vector<pid_t> pids_;
};

}  // namespace cv::test
