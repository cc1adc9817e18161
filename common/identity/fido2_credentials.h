#pragma once
// FIDO2 credential parameters (relying party, user, algorithm, options,
// extensions, client data), applied to a libfido2 credential object, the
// results of a made credential, and the check of a registration's
// attestation.
//
// The attestation check is libfido2's: the signature over the authenticator
// data and the client-data hash is checked with the key of the enclosed
// certificate (or, for self attestation, the credential's own key). The
// certificate's chain is not checked against any root: the system accepts
// any authenticator model.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "common/identity/fido2_base.h"
#include "platform/stream.h"

namespace cv {

inline constexpr std::size_t kFidoSmallBlobMax = 32;

class TBaseFido2Credentials {
  public:
    TBaseFido2Credentials();
    virtual ~TBaseFido2Credentials() = default;
    TBaseFido2Credentials(const TBaseFido2Credentials&) = delete;
    TBaseFido2Credentials& operator=(const TBaseFido2Credentials&) = delete;

    // COSE algorithm of the credential; -7 (ES256) by default.
    int CredType() const noexcept { return credType_; }
    void SetCredType(int value);
    const std::string& RelyingPartyId() const noexcept { return relyingPartyId_; }
    void SetRelyingPartyId(std::string value);
    const std::string& RelyingPartyName() const noexcept { return relyingPartyName_; }
    void SetRelyingPartyName(std::string value);
    std::span<const std::uint8_t> ClientDataHash() const noexcept { return clientDataHash_; }
    void SetClientDataHash(std::span<const std::uint8_t> value);
    bool HMACSecretEnabled() const noexcept { return enableHMACSecret_; }
    void SetHMACSecretEnabled(bool value);
    fido_opt_t ResidentKey() const noexcept { return residentKey_; }
    void SetResidentKey(fido_opt_t value);
    fido_opt_t UserVerification() const noexcept { return userVerification_; }
    void SetUserVerification(fido_opt_t value);
    bool LargeBlobEnabled() const noexcept { return largeBlockKeyFlag_; }
    void SetLargeBlockKeyFlag(bool value);
    // Reads the credential's value; writes the one to request.
    std::size_t MinPinLen() const;
    void SetMinPinLen(std::uint32_t value);
    const std::string& UserName() const noexcept { return userName_; }
    void SetUserName(std::string value);
    const std::string& UserDisplayName() const noexcept { return userDisplayName_; }
    void SetUserDisplayName(std::string value);
    void SetUserIcon(std::span<const std::uint8_t> value);
    std::span<const std::uint8_t> UserId() const noexcept { return userId_; }
    void SetUserId(std::span<const std::uint8_t> value);
    // A credential id to preset.
    const std::string& ID() const noexcept { return clientID_; }
    void SetID(std::string value);
    const std::string& ClientData() const noexcept { return clientData_; }
    void SetClientData(std::string value);
    TFidoCredentialFmt Fmt() const noexcept { return fmt_; }
    void SetFmt(TFidoCredentialFmt value);
    // The format name libfido2 reports.
    const std::string& FormatName() const noexcept { return sFmt_; }
    std::span<const std::uint8_t> SmallBlob() const noexcept { return smallBlob_; }
    // At most 32 bytes; makes the credential resident.
    void SetSmallBlob(std::span<const std::uint8_t> value);
    // length random bytes, the first at least 2; not applied.
    void CreateRandomUid(std::size_t length);
    std::vector<std::string>& ExcludeCredentials() noexcept { return excludeCredentials_; }

    // Results of a made credential; "No credentials" without a credential object.
    std::vector<std::uint8_t> GetPK() const;
    std::vector<std::uint8_t> CredID() const;
    std::vector<std::uint8_t> AAGuid() const;
    std::uint32_t SigCount() const;

    void SavePKToStream(Stream& stream) const;
    void SavePKToFile(const std::filesystem::path& fileName) const;
    void SaveSigToStream(Stream& stream) const;
    void SaveSigToFile(const std::filesystem::path& fileName) const;
    void SaveX5cToStream(Stream& stream) const;
    void SaveX5cToFile(const std::filesystem::path& fileName) const;
    void SaveCredIDToStream(Stream& stream) const;
    void SaveCredIDToFile(const std::filesystem::path& fileName) const;
    void SaveUIDToStream(Stream& stream) const;
    void SaveUIDToFile(const std::filesystem::path& fileName) const;
    // The large-blob key bytes, without a length.
    void SaveBlobToStream(Stream& stream) const;
    void SaveBlob(const std::filesystem::path& fileName) const;
    // "type", "id", "response" (attestation object and client data) and "debug".
    void SavePKCredential(nlohmann::json& json) const;

    // The libfido2 credential, created and filled on first use.
    void InitCredential();
    fido_cred_t* Cred() const noexcept { return cred_.get(); }

  protected:
    virtual void ApplyParameters();
    void AllocCredential();
    void FreeCredential() noexcept { cred_.reset(); }
    void RequireCredential() const;
    void SaveBytes(Stream& stream, std::span<const std::uint8_t> bytes) const;
    void SaveBytesToFile(const std::filesystem::path& fileName,
                         std::span<const std::uint8_t> bytes) const;
    int ExtensionBits() const noexcept;

    FidoCredPtr cred_;
    int credType_ = COSE_ES256;
    std::string relyingPartyId_ = "localhost";
    std::string relyingPartyName_ = "Corvane Server";
    std::vector<std::uint8_t> clientDataHash_;
    bool enableHMACSecret_ = false;
    fido_opt_t residentKey_ = FIDO_OPT_OMIT;
    fido_opt_t userVerification_ = FIDO_OPT_OMIT;
    bool largeBlockKeyFlag_ = false;
    std::vector<std::uint8_t> smallBlob_;
    std::uint32_t minPinLen_ = 0;
    std::string userName_ = "anonymous";
    std::string userDisplayName_ = "anonymous";
    std::vector<std::uint8_t> userIcon_;
    std::vector<std::uint8_t> userId_;
    std::string clientID_;
    std::string clientData_;
    TFidoCredentialFmt fmt_ = TFidoCredentialFmt::fmFido2;
    std::string sFmt_;
    std::vector<std::string> excludeCredentials_;
};

class TFidoCredVerify final : public TBaseFido2Credentials {
  public:
    // extensions: bit 0x01 hmac-secret, 0x04 large-blob key.
    TFidoCredVerify(int credType, TFidoCredentialFmt fmt, std::string relyingPartyId,
                    std::string relyingPartyName, std::span<const std::uint8_t> authData,
                    std::span<const std::uint8_t> x509, std::span<const std::uint8_t> signature,
                    fido_opt_t residentKey, fido_opt_t userVerification, int extensions,
                    std::span<const std::uint8_t> smallBlob);
    // A copy of a made credential.
    explicit TFidoCredVerify(const TBaseFido2Credentials& fromCred);

    // True when the attestation verifies for the client-data hash; false
    // with ErrorMsg when the signature or the data it covers does not match;
    // other libfido2 failures raise EFidoException.
    bool Verify(std::span<const std::uint8_t> clientDataHash);
    std::vector<std::uint8_t> LargeBlobKey() const;
    const std::string& ErrorMsg() const noexcept { return error_; }

  protected:
    void ApplyParameters() override;

  private:
    std::vector<std::uint8_t> authData_;
    std::vector<std::uint8_t> x509_;
    std::vector<std::uint8_t> signature_;
    std::string error_;
};

}  // namespace cv
