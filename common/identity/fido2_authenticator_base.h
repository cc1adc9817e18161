/*
 * Holds the state of one passkey ceremony behind plain accessors and leaves the work to derived
 * classes, which write the protected fields and override the two Prepare hooks. In the client,
 * loading an options document fills the relying party, challenge and credential id; these then
 * feed the client data, its hash and finally the libfido2 handle in cred_ or assert_. Failures
 * leave their text in lastError_. Nothing here locks, so one object serves one thread at a time.
 */
#pragma once
// What the two sides of a passkey ceremony share: the relying party, the
// user, the challenge, the requirements and the stored credential. The
// server writes the options documents and checks the answers
// (TFido2ServerAuthenticator); the console answers the options with a
// security key (TFido2ClientAuthenticator).

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity/fido2_base.h"

namespace cv {

enum class TFidoAttestationType { atDirect, atNone, atIndirect };
enum class TFidoAuthenticatorTransport { atUSB, atNFC, atBLE, atInternal };
using TFidoAuthenticatorTransports = std::set<TFidoAuthenticatorTransport>;
enum class TFidoAuthenticatorAttachment { aaPlatform, aaCrossPlatform };

// "preferred" (omitted), "discouraged" (false), "required" (true).
const char* FidoOptionName(fido_opt_t value) noexcept;
// "discouraged" and "required" without regard to ASCII case; anything else omitted.
fido_opt_t UserVerificationFromName(std::string_view name) noexcept;
const char* AttestationTypeName(TFidoAttestationType value) noexcept;
const char* TransportName(TFidoAuthenticatorTransport value) noexcept;

// SHA-256 of the bytes.
std::vector<std::uint8_t> Sha256Of(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> Sha256Of(std::string_view text);

// Copying is deleted because the object owns libfido2 handles through unique pointers and stands
// for a single ceremony.
class TFido2BaseAuthenticator {
  public:
    TFido2BaseAuthenticator() = default;
    virtual ~TFido2BaseAuthenticator();
    TFido2BaseAuthenticator(const TFido2BaseAuthenticator&) = delete;
    TFido2BaseAuthenticator& operator=(const TFido2BaseAuthenticator&) = delete;

    // The client writes this when a step fails and does not clear it on success, so read it only
    // after a call has reported failure.
    const std::string& LastErrorText() const noexcept { return lastError_; }
    const std::string& UserName() const noexcept { return userName_; }
    void SetUserName(std::string value) { userName_ = std::move(value); }
    const std::string& UserId() const noexcept { return userId_; }
    // Stores the text alone; userIdBytes_ is a separate field that the client fills by
    // base64url-decoding the id while loading creation options.
    void SetUserId(std::string value) { userId_ = std::move(value); }
    std::span<const std::uint8_t> UserIdBytes() const noexcept { return userIdBytes_; }
    const std::string& DisplayName() const noexcept { return displayName_; }
    void SetDisplayName(std::string value) { displayName_ = std::move(value); }
    const std::string& RelyingPartyName() const noexcept { return relyingPartyName_; }
    void SetRelyingPartyName(std::string value) { relyingPartyName_ = std::move(value); }
    const std::string& RelyingPartyId() const noexcept { return relyingPartyId_; }
    void SetRelyingPartyId(std::string value) { relyingPartyId_ = std::move(value); }
    TFidoAttestationType AttestType() const noexcept { return attestType_; }
    void SetAttestType(TFidoAttestationType value) noexcept { attestType_ = value; }
    std::int32_t TimeOut() const noexcept { return timeOut_; }
    void SetTimeOut(std::int32_t value) noexcept { timeOut_ = value; }
    TFidoAuthenticatorAttachment AuthenticatorAttachment() const noexcept { return attachment_; }
    void SetAuthenticatorAttachment(TFidoAuthenticatorAttachment value) noexcept {
        attachment_ = value;
    }
    fido_opt_t ResidentKey() const noexcept { return residentKey_; }
    void SetResidentKey(fido_opt_t value) noexcept { residentKey_ = value; }
    fido_opt_t UserVerification() const noexcept { return userVerification_; }
    void SetUserVerification(fido_opt_t value) noexcept { userVerification_ = value; }
    fido_opt_t UserPresense() const noexcept { return userPresense_; }
    void SetUserPresense(fido_opt_t value) noexcept { userPresense_ = value; }
    const std::string& CredIdText() const noexcept { return credId_; }
    void SetCredId(std::string value) { credId_ = std::move(value); }
    const std::string& CredPkText() const noexcept { return credPk_; }
    void SetCredPk(std::string value) { credPk_ = std::move(value); }
    // A view into challenge_, valid until that vector is next assigned, for instance by loading
    // another options document.
    std::span<const std::uint8_t> Challenge() const noexcept { return challenge_; }
    const std::string& ClientData() const noexcept { return clientData_; }

    // The hooks do nothing by default; the client overrides them to copy these fields into cred_
    // or assert_, which must already be allocated.
    virtual void PrepareCredential() {}
    virtual void PrepareAssertion() {}

  protected:
    FidoCredPtr cred_;
    FidoAssertPtr assert_;
    // The COSE algorithm asked for when a credential is made; the client passes it to
    // fido_cred_set_type.
    int credType_ = COSE_ES256;
    TFidoCredentialFmt fmt_ = TFidoCredentialFmt::fmFido2;
    fido_opt_t userVerification_ = FIDO_OPT_OMIT;
    fido_opt_t residentKey_ = FIDO_OPT_OMIT;
    std::string relyingPartyId_;
    // In milliseconds, as WebAuthn timeouts are, so the default is two minutes. It stays in force
    // when the options name no usable timeout.
    std::int32_t timeOut_ = 120000;
    std::string relyingPartyName_ = "Corvane Server";
    TFidoAttestationType attestType_ = TFidoAttestationType::atDirect;
    std::vector<std::uint8_t> challenge_;
    std::vector<std::uint8_t> userIdBytes_;
    std::string userId_;
    std::string displayName_;
    std::string userName_;
    std::string lastError_;
    TFidoAuthenticatorAttachment attachment_ = TFidoAuthenticatorAttachment::aaCrossPlatform;
    std::string clientData_;
    // SHA-256 of clientData_. The two must change together: the key signs over the hash, while the
    // text is what the other side receives and hashes again.
    std::vector<std::uint8_t> clientDataHash_;
    fido_opt_t userPresense_ = FIDO_OPT_OMIT;
    // The client's CreateAssertion stores the number of assertions the key returned here, not the
    // key's signature counter.
    std::int32_t assertCounter_ = 0;
    // Base64url text, not raw bytes; the client decodes it before handing it to libfido2.
    std::string credId_;
    std::string credPk_;
};

}  // namespace cv
