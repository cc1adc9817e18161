#pragma once
// A real browser authenticator for the passkey tests: headless Chromium with
// a DevTools virtual security key on a loopback HTTPS page, driven by
// webauthn_browser.py. The page's origin is https://<rp id>/ (or a host
// under it), so the browser writes the client data a web client would.

#include <string>
#include <string_view>

#include "support/script_process.h"

namespace cv::test {

class WebAuthnBrowser {
  public:
    // Whether Chromium and the DevTools client the driver needs are installed.
    static bool Available();

    // Starts the browser; raises std::runtime_error when it does not come up.
    explicit WebAuthnBrowser(std::string rpId);
    ~WebAuthnBrowser();
    WebAuthnBrowser(const WebAuthnBrowser&) = delete;
    WebAuthnBrowser& operator=(const WebAuthnBrowser&) = delete;

    // The response document of navigator.credentials.create/get for the
    // server's options, from a page on the host (empty: the rp id itself).
    // Raises std::runtime_error with the browser's error.
    std::string Create(std::string_view options, std::string_view host = {});
    std::string Get(std::string_view options, std::string_view host = {});

  private:
    std::string Ceremony(std::string_view op, std::string_view options, std::string_view host);

    std::string rpId_;
    ScriptProcess driver_;
};

}  // namespace cv::test
