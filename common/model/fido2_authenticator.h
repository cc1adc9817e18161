#pragma once
// The server side of FIDO2 passkey registration and assertion, as an account
// uses it. The server supplies the real authenticator through
// SetFido2AuthenticatorFactory; until it does, every ceremony fails with a
// message that passkeys are not available.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace cv {

// The libfido2 option values: 0 omitted, 1 false, 2 true.
enum class TFido2Option : int { Omitted = 0, False = 1, True = 2 };

// One account's passkey ceremonies. A start draws a new challenge; a finish
// verifies the client's response against the latest one and uses it up,
// whatever the outcome.
class Fido2Ceremonies {
  public:
    virtual ~Fido2Ceremonies() = default;

    virtual void SetRelyingParty(std::string_view id, std::string_view name) = 0;
    virtual void SetUserVerification(TFido2Option value) = 0;
    virtual void SetResidentKey(TFido2Option value) = 0;

    // Stores the user and the registered credential (either may be empty)
    // and makes a new challenge.
    virtual void InitUser(std::string_view displayName, std::string_view userName,
                          std::string_view userId, std::string_view credId,
                          std::string_view credPk) = 0;
    // The options JSON for the client; empty with LastError set on failure.
    virtual std::string StartClientRegistration() = 0;
    virtual std::string StartClientAssertion() = 0;
    // The client's JSON response; false with LastError set when refused.
    virtual bool FinalizeClientRegistration(std::span<const std::uint8_t> response) = 0;
    virtual bool FinalizeClientAssertion(std::span<const std::uint8_t> response) = 0;

    // The credential a registration accepted.
    virtual std::string CredId() const = 0;
    virtual std::string CredPk() const = 0;
    virtual std::string LastError() const = 0;

    // The signature counter of the registered key: given before a sign-in,
    // read after an accepted one. A key that keeps a counter must report a
    // higher one each time, so a cloned key shows.
    virtual void SetSignCount(std::uint32_t /*count*/) {}
    virtual std::uint32_t SignCount() const { return 0; }
};

using TFido2AuthenticatorFactory = std::function<std::unique_ptr<Fido2Ceremonies>()>;

// Replaces the factory for all accounts; an empty one removes it.
void SetFido2AuthenticatorFactory(TFido2AuthenticatorFactory factory);
// Raises, saying that passkeys are not available, without a factory (or
// when it makes none).
std::unique_ptr<Fido2Ceremonies> NewFido2Authenticator();

// The relying-party identifier accounts give their authenticators: the
// server's setting, or the computer's fully qualified name when it is empty
// (at most 260 characters either way).
void SetFido2RelyingPartyId(std::string_view id);
std::string Fido2RelyingPartyId();

}  // namespace cv
