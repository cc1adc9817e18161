#pragma once
// The server side of the passkey ceremonies of one account: the creation and
// request options it sends, and the checks of the registration and sign-in
// responses the client sends back.
//
// A response is accepted only for the challenge of the latest start, and
// only once: every finish uses the challenge up. The client data must be of
// the ceremony, carry that challenge and come from the relying party's
// origin ("https://" + id from a browser, the bare id from the console).
// The stored public key is libfido2's raw form; its length tells the
// algorithm (32 bytes EdDSA, 64 ES256, 96 ES384, 259 RS256), so a key of any
// offered algorithm signs in with that algorithm.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity/fido2_authenticator_base.h"

namespace cv {

// What ParseAttestationObject reads.
struct TFidoAttestation {
    std::int32_t alg = 0;
    std::string fmt;
    std::vector<std::uint8_t> sig;
    std::vector<std::uint8_t> authData;
    std::vector<std::uint8_t> x5c;
    bool ok = false;
};

// Decodes a base64url attestation object: one CBOR map, keys matched
// without regard to ASCII case. ok is false for bytes after the map, a key
// that is not text, an empty fmt or missing authData; a value of the wrong
// type raises CborTypeError.
TFidoAttestation ParseAttestationObject(std::string_view text);

// The COSE algorithm of a stored key by its length; 0 for no known one.
int CoseAlgorithmOfKey(std::size_t keyLength) noexcept;

class TFido2ServerAuthenticator final : public TFido2BaseAuthenticator {
  public:
    TFido2ServerAuthenticator();

    const TFidoAuthenticatorTransports& AuthenticatorTransports() const noexcept {
        return transports_;
    }
    void SetAuthenticatorTransports(TFidoAuthenticatorTransports value) {
        transports_ = std::move(value);
    }

    // Sets the user and the stored credential (either may be empty) and
    // draws a new challenge.
    void InitUser(std::string_view displayName, std::string_view userName, std::string_view userId,
                  std::string_view credId, std::string_view credPk);
    // The options as compact JSON; empty with LastError set on failure.
    std::string StartClientRegistration();
    std::string StartClientAssertion();
    // The client's response (UTF-8 JSON); false with LastError set when
    // refused. Either way the challenge is used up. An accepted registration
    // leaves the new credential in CredId and CredPk.
    bool FinalizeClientRegistration(std::span<const std::uint8_t> response);
    bool FinalizeClientAssertion(std::span<const std::uint8_t> response);

    const std::string& CredId() const noexcept { return credId_; }
    const std::string& CredPk() const noexcept { return credPk_; }
    const std::string& LastError() const noexcept { return lastError_; }
    // The key's signature counter: the stored one before a sign-in, the
    // accepted one after. A key that keeps a counter must move it on.
    void SetSignCount(std::uint32_t count) noexcept { signCount_ = count; }
    std::uint32_t SignCount() const noexcept { return signCount_; }

  private:
    void RequireInitialised() const;
    // Checks type, challenge and origin; returns the SHA-256 of the client data.
    std::vector<std::uint8_t> CheckClientData(std::string_view clientDataBase64,
                                              std::string_view type) const;
    void Registration(std::span<const std::uint8_t> response);
    void Assertion(std::span<const std::uint8_t> response);

    TFidoAuthenticatorTransports transports_{TFidoAuthenticatorTransport::atUSB};
    std::uint32_t signCount_ = 0;
};

}  // namespace cv
