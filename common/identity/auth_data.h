#pragma once
// WebAuthn authenticator data: the relying-party id hash, the flags, the
// signature counter and, when flagged, the attested credential (AAGUID,
// credential id, COSE public key) and the extensions. Both passkey ceremonies
// parse what the security key signed with it.
//
// Bytes after the last part the flags announce are ignored: the signature
// that the ceremonies check covers them all the same.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/identity/cbor.h"
#include "platform/exceptions.h"

namespace cv {

class EAuthDataException : public Exception {
  public:
    explicit EAuthDataException(const std::string& message) : Exception(message) {}
};

// The 16 bytes read as a GUID record (first three fields little-endian) in
// braces, upper-case hex, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; empty
// unless there are exactly 16 bytes.
std::string UUIDToGuid(std::span<const std::uint8_t> bytes);

class TAuthData {
  public:
    // Parses a copy of the bytes; raises EAuthDataException, CborTypeError or
    // the decoder's error for malformed data.
    explicit TAuthData(std::span<const std::uint8_t> fromData);
    TAuthData(const void* data, std::uint32_t length);

    bool UserPresent() const noexcept { return (flags_ & 0x01) != 0; }
    bool UserVerified() const noexcept { return (flags_ & 0x04) != 0; }
    bool HasAttestedData() const noexcept { return (flags_ & 0x40) != 0; }
    bool HasExtensions() const noexcept { return (flags_ & 0x80) != 0; }
    std::uint8_t Flags() const noexcept { return flags_; }

    std::array<std::uint8_t, 32> RPIDHash() const noexcept { return rpIdHash_; }
    std::uint32_t SigCount() const noexcept { return signCnt_; }
    std::array<std::uint8_t, 16> AAUID() const noexcept { return aaGuid_; }
    std::uint16_t CredIDLen() const noexcept { return credIdLen_; }
    std::span<const std::uint8_t> CredID() const noexcept { return credId_; }

    // The credential id as base64url text; empty for an empty id.
    const std::string& CredentialId() const noexcept { return credentialId_; }
    void SetCredentialId(std::string value) { credentialId_ = std::move(value); }
    // Exactly the bytes of the decoded COSE key.
    std::span<const std::uint8_t> CosePublicKey() const noexcept { return cosePublicKey_; }
    // nullptr when absent.
    const TCborMap* CoseMap() const noexcept { return coseMap_.get(); }
    const TCborItem* Extensions() const noexcept { return extensions_.get(); }

    // A compact JSON object of string values: "aauid", "UserPresent",
    // "UserVerified", "sigCnt", "hash" and, with a key, "cred".
    std::string ToString() const;

  private:
    void Parse(std::span<const std::uint8_t> data);

    std::array<std::uint8_t, 32> rpIdHash_{};
    std::uint8_t flags_ = 0;
    std::uint32_t signCnt_ = 0;
    std::array<std::uint8_t, 16> aaGuid_{};
    std::uint16_t credIdLen_ = 0;
    std::vector<std::uint8_t> credId_;
    std::unique_ptr<TCborMap> coseMap_;
    TCborItemPtr extensions_;
    std::string credentialId_;
    std::vector<std::uint8_t> cosePublicKey_;
};

}  // namespace cv
