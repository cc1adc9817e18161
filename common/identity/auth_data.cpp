/*
 * Splits a WebAuthn authenticator-data buffer into its parts with a cursor that moves from the
 * fixed header over the attested credential to the extensions. Both constructors end in Parse,
 * which fills the fields once and raises on malformed input. The flags byte decides which optional
 * parts are read. The CBOR decoder reports how many bytes the public key took, and that tells
 * where the extensions begin.
 */
#include "common/identity/auth_data.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace cv {

namespace {

// 32 hash bytes, 1 flags byte and 4 counter bytes.
constexpr std::size_t kAuthDataFixedLength = 37;
// The fixed 37 bytes, the 16-byte AAGUID and the 2-byte credential id length.
constexpr std::size_t kAttestedHeaderEnd = 55;

}  // namespace

std::string UUIDToGuid(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 16) {
        return {};
    }
    // Bytes 01 02 03 04 05 06 07 08 print as 04030201-0605-0807.
    const std::uint8_t* b = bytes.data();
    char text[40];
    std::snprintf(text, sizeof text,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

TAuthData::TAuthData(std::span<const std::uint8_t> fromData) {
    const std::vector<std::uint8_t> copy(fromData.begin(), fromData.end());
    Parse(copy);
}

TAuthData::TAuthData(const void* data, std::uint32_t length)
    : TAuthData(std::span(static_cast<const std::uint8_t*>(data), length)) {}

void TAuthData::Parse(std::span<const std::uint8_t> data) {
    if (data.size() < kAuthDataFixedLength) {
        throw EAuthDataException("Error at least 37 bytes required");
    }
    std::memcpy(rpIdHash_.data(), data.data(), rpIdHash_.size());
    flags_ = data[32];
    signCnt_ = static_cast<std::uint32_t>(data[33]) << 24 |
               static_cast<std::uint32_t>(data[34]) << 16 |
               static_cast<std::uint32_t>(data[35]) << 8 | data[36];
    std::size_t position = kAuthDataFixedLength;
    if (HasAttestedData()) {
        if (data.size() < kAttestedHeaderEnd) {
            throw EAuthDataException("Error no memory for attestation data");
        }
        std::memcpy(aaGuid_.data(), data.data() + position, aaGuid_.size());
        // Big-endian like the counter: 01 00 gives 256.
        credIdLen_ = static_cast<std::uint16_t>(data[53] << 8 | data[54]);
        position = kAttestedHeaderEnd;
        if (data.size() < position + credIdLen_) {
            throw EAuthDataException("Bad attestation data - data too short");
        }
        credId_.assign(data.begin() + static_cast<std::ptrdiff_t>(position),
                       data.begin() + static_cast<std::ptrdiff_t>(position + credIdLen_));
        if (credIdLen_ > 0) {
            credentialId_ = Base64UrlEncode(credId_);
        }
        position += credIdLen_;
        // When nothing follows the id, the key and coseMap_ stay empty and no error is raised.
        if (position < data.size()) {
            std::size_t consumed = 0;
            TCborItemPtr item = TCborDecoding::DecodeData(data.subspan(position), consumed);
            // The static_cast below checks nothing, so the item must be confirmed as a map first.
            CborAs<TCborMap>(*item);
            coseMap_.reset(static_cast<TCborMap*>(item.release()));
            // Integer labels are looked up by their decimal text: "1" is the COSE key type, "3"
            // the algorithm and "-1" the first parameter of that key type.
            if (coseMap_->IndexOfName("1") < 0 || coseMap_->IndexOfName("3") < 0 ||
                coseMap_->IndexOfName("-1") < 0) {
                throw EAuthDataException(
                    "Credential public key does not contain the fields \"1\", \"3\" or \"-1\"");
            }
            const std::uint64_t kty = CborAs<TCborUINTItem>(*coseMap_->GetValueByName("1")).Value();
            if (kty < 1 || kty > 3) {
                throw EAuthDataException("Cose type not in the expected range");
            }
            const auto key = data.subspan(position, consumed);
            cosePublicKey_.assign(key.begin(), key.end());
            position += consumed;
        }
    }
    // Without an attested credential the cursor is still at 37, so the extensions start right
    // after the header.
    if (HasExtensions()) {
        extensions_ = TCborDecoding::DecodeData(data.subspan(std::min(position, data.size())));
    }
}

std::string TAuthData::ToString() const {
    nlohmann::ordered_json json;
    json["aauid"] = UUIDToGuid(aaGuid_);
    json["UserPresent"] = UserPresent() ? "true" : "false";
    json["UserVerified"] = UserVerified() ? "true" : "false";
    json["sigCnt"] = std::to_string(signCnt_);
    json["hash"] = Base64UrlEncode(rpIdHash_);
    // The map's text goes in as one string value, so its quotes are escaped in the result.
    if (coseMap_ != nullptr) {
        json["cred"] = coseMap_->ToString();
    }
    return json.dump();
}

}  // namespace cv
