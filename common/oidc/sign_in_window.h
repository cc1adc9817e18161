#pragma once
// The browser side of a sign-in: the system browser shows the provider's
// pages, the provider's answer comes back to a one-shot listener on the
// loopback address, and a pure function reads it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secure.h"

namespace cv {

// Shows a page to the user. Tests put a scripted client in its place.
class SignInBrowser {
  public:
    virtual ~SignInBrowser() = default;
    // False when the page could not be shown.
    virtual bool Open(const std::string& url) = 0;
};

// The desktop's browser through xdg-open, started without a shell.
class SystemBrowser final : public SignInBrowser {
  public:
    bool Open(const std::string& url) override;
};

// What a redirect to the client carried.
struct RedirectAnswer {
    enum class Outcome { None, Code, IdToken, Error, Consent };
    Outcome outcome = Outcome::None;
    std::string code;
    // The tenant of an administrator's consent.
    std::string tenant;
    SecureString idToken;
    // The provider's error description, else its message, else its error code.
    std::string error;
    // "iss": the provider that sent the answer, when it names itself.
    std::string issuer;
};

// Reads the parameters after the later of "?" and "#". An answer counts only
// when the address starts with the expected redirect address and its "state"
// equals the expected one; anything else is Outcome::None. An error wins over
// a code, a code over an ID token (so that a hybrid answer is exchanged), an
// ID token over an administrator's consent ("admin_consent" true and "tenant").
RedirectAnswer ParseRedirect(std::string_view url, std::string_view redirectUri,
                             std::string_view state);

// One HTTP listener on 127.0.0.1 at a port the system picks, for one answer.
class LoopbackRedirectListener {
  public:
    // Raises Exception when no port can be bound.
    LoopbackRedirectListener();
    ~LoopbackRedirectListener();
    LoopbackRedirectListener(const LoopbackRedirectListener&) = delete;
    LoopbackRedirectListener& operator=(const LoopbackRedirectListener&) = delete;

    std::uint16_t Port() const noexcept { return port_; }
    // "http://127.0.0.1:<port>/".
    std::string RedirectUri() const;

    // Serves requests until one carries an answer for the state (each gets a
    // short page, others a 404) or the time runs out; the answer, or none.
    std::optional<RedirectAnswer> Wait(std::string_view state, std::chrono::milliseconds timeout);

  private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace cv
