#pragma once
// The platform's own passkey service, where the desktop has one: the
// server's options document becomes the service's request, and its answer
// the response document the console sends back as the second-factor code.
// This desktop has no such service, so the console's own security-key
// wizard answers the server instead; the translation is kept behind the
// platform interface so that a service can be added without touching it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"
#include "platform/secure.h"

namespace cv {

// The service's constants.
enum class WebAuthnAttachment : std::uint8_t { any = 0, platform = 1, crossPlatform = 2 };
enum class WebAuthnVerification : std::uint8_t {
    any = 0,
    required = 1,
    preferred = 2,
    discouraged = 3
};
enum class WebAuthnConveyance : std::uint8_t { any = 0, none = 1, indirect = 2, direct = 3 };

struct WebAuthnCredentialRequest {
    std::string rpId;
    std::string rpName;
    std::vector<std::uint8_t> userId;
    std::string userName;
    std::string userDisplayName;
    // The client data the service signs over (compact JSON, UTF-8).
    std::string clientDataJson;
    // COSE algorithm per requested credential type, in order.
    std::vector<std::pair<std::string, std::int32_t>> credentialParameters;
    std::uint32_t timeoutMs = 0;
    bool requireResidentKey = false;
    WebAuthnAttachment attachment = WebAuthnAttachment::any;
    WebAuthnVerification userVerification = WebAuthnVerification::any;
    WebAuthnConveyance attestation = WebAuthnConveyance::any;
};

struct WebAuthnAttestation {
    std::string format;
    std::vector<std::uint8_t> credentialId;
    std::vector<std::uint8_t> authenticatorData;
    std::vector<std::uint8_t> attestationObject;
    // Transport bits (see WebAuthnTransportBits).
    std::uint32_t usedTransport = 0;
    // The COSE algorithm of the key made; 0 when the service does not say.
    std::int32_t algorithm = 0;
};

struct WebAuthnAllowedCredential {
    std::vector<std::uint8_t> id;
    std::string type;
    std::uint32_t transports = 0;
};

struct WebAuthnAssertionRequest {
    std::string rpId;
    std::string clientDataJson;
    std::uint32_t timeoutMs = 0;
    WebAuthnVerification userVerification = WebAuthnVerification::preferred;
    std::vector<WebAuthnAllowedCredential> allowCredentials;
};

struct WebAuthnAssertion {
    std::string credentialType;
    std::vector<std::uint8_t> credentialId;
    std::vector<std::uint8_t> authenticatorData;
    std::vector<std::uint8_t> signature;
    std::vector<std::uint8_t> userId;
};

class WebAuthnPlatform {
  public:
    virtual ~WebAuthnPlatform() = default;
    // Fixed for the life of the process.
    virtual bool WebAuthnAvailable() const = 0;
    // Raise on failure or when the user cancels.
    virtual WebAuthnAttestation MakeCredential(const WebAuthnCredentialRequest& request) = 0;
    virtual WebAuthnAssertion GetAssertion(const WebAuthnAssertionRequest& request) = 0;
};

// The answer on a desktop without a platform passkey service.
class NoWebAuthnPlatform final : public WebAuthnPlatform {
  public:
    bool WebAuthnAvailable() const override { return false; }
    WebAuthnAttestation MakeCredential(const WebAuthnCredentialRequest& request) override;
    WebAuthnAssertion GetAssertion(const WebAuthnAssertionRequest& request) override;
};

// The platform service of this desktop, or the answer that there is none.
WebAuthnPlatform& LoadWebAuthnApi();

// The registration response (JSON text) for the server's creation options.
// Raises for options that are not JSON or lack a required member, and with
// the service's error.
std::string WebAuthnMakeCredential(WebAuthnPlatform& platform,
                                   std::span<const std::uint8_t> options);
// The assertion response (JSON text) for the server's request options.
std::string WebAuthnGetAssertion(WebAuthnPlatform& platform, std::span<const std::uint8_t> options);

// The name tables of the options (registration names compare without case,
// the sign-in's user verification exactly).
WebAuthnAttachment WebAuthnAttachmentOf(std::string_view name);
WebAuthnVerification WebAuthnRegistrationVerificationOf(std::string_view name);
WebAuthnVerification WebAuthnSignInVerificationOf(std::string_view name);
WebAuthnConveyance WebAuthnConveyanceOf(std::string_view name);
// "usb" 0x1, "nfc" 0x2, "ble" 0x4, "smart-card" 0x8, "internal" 0x10,
// "hybrid" 0x20; unknown names count nothing.
std::uint32_t WebAuthnTransportBits(std::span<const std::string> names);
std::vector<std::string> WebAuthnTransportNames(std::uint32_t bits);

}  // namespace cv
