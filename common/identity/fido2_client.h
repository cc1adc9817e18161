#pragma once
// The console's side of the passkey ceremonies with a security key: reads
// the server's creation or request options, writes the client data, lets
// the key make the credential or the assertion (through the key's driver,
// which tests replace), and writes the response document the server checks.
//
// Calling order: load the options, create (this blocks on the key until
// touch, PIN or time-out; run it off the interface thread), then read the
// response. Every public operation catches its errors into LastErrorText.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity/fido2_authenticator_base.h"
#include "common/identity/fido2_device.h"

namespace cv {

// The client data as compact JSON: challenge, origin, type and, when given,
// hashAlgorithm; characters below 0x20 and above 0x7F written as \u escapes.
std::string Fido2ClientDataJson(std::string_view challenge, std::string_view origin,
                                std::string_view type, std::string_view hashAlgorithm);

// The attestation object of a security key's answer to a registration:
// its attestation statement (CBOR; none when empty), its authenticator data
// and the format it named (null: "packed"), as CBOR. Raises Exception when
// the statement is no CBOR.
std::vector<std::uint8_t> Fido2AttestationObject(std::span<const std::uint8_t> statement,
                                                 std::span<const std::uint8_t> authData,
                                                 const char* format);

// The authenticator data of a key's answer to a sign-in, which the key's
// library hands out CBOR-wrapped; raises Exception unless it is one CBOR
// byte string.
std::vector<std::uint8_t> Fido2AssertionAuthData(std::span<const std::uint8_t> wrapped);

class TFido2ClientAuthenticator final : public TFido2BaseAuthenticator {
  public:
    TFido2ClientAuthenticator();

    bool LoadCredentialCreationOptions(std::span<const std::uint8_t> serverResponse);
    bool CreateCredential(TFidoDevice& fidoDevice, std::string_view pin);
    // The registration response as compact JSON; empty when there is none.
    std::string GetPublicKeyCredential();

    bool LoadAssertionOptions(std::span<const std::uint8_t> serverResponse);
    bool CreateAssertion(TFidoDevice& fidoDevice, std::string_view pin);
    // The sign-in response as compact JSON; empty when there is none.
    std::string GetAssertionObject();

    std::int32_t AssertCounter() const noexcept { return assertCounter_; }

    void PrepareCredential() override;
    void PrepareAssertion() override;

  private:
    void MakeClientData(std::string_view type, std::string_view hashAlgorithm);
};

}  // namespace cv
