#pragma once
// FIDO2 assertion parameters and the check of a sign-in: given the stored
// public key of the credential, the authenticator data and the signature,
// libfido2 verifies the signature over the authenticator data and the
// client-data hash. The algorithm is the one set here for the stored key,
// never one the message names.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity/fido2_base.h"
#include "platform/stream.h"

namespace cv {

class TBaseFidoAssert {
  public:
    TBaseFidoAssert();
    virtual ~TBaseFidoAssert() = default;
    TBaseFidoAssert(const TBaseFidoAssert&) = delete;
    TBaseFidoAssert& operator=(const TBaseFidoAssert&) = delete;

    const std::string& ErrorMsg() const noexcept { return error_; }

    // COSE algorithm: -7 ES256 (the default), -8 EdDSA, -35 ES384, -257 RS256.
    int AssertType() const noexcept { return assertType_; }
    virtual void SetAssertType(int value);

    const std::string& RelyingParty() const noexcept { return relyingParty_; }
    void SetRelyingParty(std::string value);
    const SecureString& HMACSecret() const noexcept { return macSecret_; }
    void SetHMACSecret(std::string_view value);
    std::span<const std::uint8_t> ClientDataHash() const noexcept { return clientDataHash_; }
    // Stores a copy only.
    void SetClientDataHash(std::span<const std::uint8_t> value);
    const std::string& ClientData() const noexcept { return clientData_; }
    void SetClientData(std::string value);
    bool HMACSecretEnabled() const noexcept { return enableHMACSecret_; }
    void SetHMACSecretEnabled(bool value);
    fido_opt_t UserPresence() const noexcept { return userPresence_; }
    void SetUserPresence(fido_opt_t value);
    fido_opt_t UserVerification() const noexcept { return userVerification_; }
    void SetUserVerification(fido_opt_t value);
    TFidoCredentialFmt Fmt() const noexcept { return fmt_; }
    void SetFmt(TFidoCredentialFmt value);
    std::vector<std::string>& AllowedCredentials() noexcept { return allowedCredentials_; }

    // A random 32-byte client-data hash, then the parameters applied.
    void CreateRandomCID();

  protected:
    // Pushes the parameters into the assertion object when there is one.
    virtual void ApplyParameters();
    void AllocAssert();
    void FreeAssert() noexcept { assert_.reset(); }
    fido_assert_t* Assert() const noexcept { return assert_.get(); }

    std::string error_;

  private:
    FidoAssertPtr assert_;
    int assertType_ = COSE_ES256;
    std::string relyingParty_ = "localhost";
    SecureString macSecret_;
    std::vector<std::uint8_t> clientDataHash_;
    std::string clientData_;
    bool enableHMACSecret_ = false;
    fido_opt_t userPresence_ = FIDO_OPT_OMIT;
    fido_opt_t userVerification_ = FIDO_OPT_OMIT;
    TFidoCredentialFmt fmt_ = TFidoCredentialFmt::fmFido2;
    std::vector<std::string> allowedCredentials_;
};

class TFidoAssertVerify final : public TBaseFidoAssert {
  public:
    TFidoAssertVerify() = default;

    // The stored public key in libfido2's form for the algorithm.
    std::span<const std::uint8_t> PK() const noexcept { return pk_; }
    void SetPK(std::span<const std::uint8_t> value);
    // A 4-byte little-endian length, then that many bytes.
    void LoadPKFromStream(Stream& stream);
    void LoadPKFromFile(const std::filesystem::path& fileName);

    // Drops the key objects, so that the next Verify builds the new algorithm's.
    void SetAssertType(int value) override;

    // True when the signature verifies; false with ErrorMsg when it does
    // not. Missing inputs raise EFidoPropertyException.
    bool Verify(std::span<const std::uint8_t> authData, std::span<const std::uint8_t> sig, int ext);

  private:
    void BuildKey();
    void FreeKeys() noexcept;
    // The key object of the algorithm, nullptr while not built; raises for an
    // unsupported algorithm.
    const void* CurrentKey() const;

    std::vector<std::uint8_t> pk_;
    Es256PkPtr pk1_;
    EddsaPkPtr pk2_;
    Rs256PkPtr pk3_;
    Es384PkPtr pk4_;
};

}  // namespace cv
