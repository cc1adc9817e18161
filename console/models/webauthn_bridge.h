#pragma once
// The platform's own passkey service, where the desktop has one: it runs a
// registration or an assertion from the server's options document and gives
// the response document the console sends back as the second-factor code.
// This desktop has no such service, so the console's own security-key
// wizard answers the server instead.

#include <cstdint>
#include <span>
#include <string>

#include "platform/exceptions.h"

namespace cv {

class WebAuthnPlatform {
  public:
    virtual ~WebAuthnPlatform() = default;
    // Fixed for the life of the process.
    virtual bool WebAuthnAvailable() const = 0;
    // The registration response (JSON text) for the creation options.
    // Raises on failure or when the user cancels.
    virtual std::string WebAuthnMakeCredential(std::span<const std::uint8_t> options) = 0;
    // The assertion response (JSON text) for the request options.
    virtual std::string WebAuthnGetAssertion(std::span<const std::uint8_t> options) = 0;
};

// The answer on a desktop without a platform passkey service.
class NoWebAuthnPlatform final : public WebAuthnPlatform {
  public:
    bool WebAuthnAvailable() const override { return false; }
    std::string WebAuthnMakeCredential(std::span<const std::uint8_t> options) override;
    std::string WebAuthnGetAssertion(std::span<const std::uint8_t> options) override;
};

// The platform service of this desktop, or the answer that there is none.
WebAuthnPlatform& LoadWebAuthnApi();

}  // namespace cv
