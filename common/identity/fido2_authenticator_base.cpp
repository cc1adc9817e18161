/*
 * Maps the ceremony enums to the strings that WebAuthn JSON documents carry, reads the
 * user-verification strings back, and wraps OpenSSL's one-shot SHA-256. The functions keep no
 * state, so they can be called in any order.
 */
#include "common/identity/fido2_authenticator_base.h"

#include <openssl/sha.h>

#include "platform/text.h"

namespace cv {

const char* FidoOptionName(fido_opt_t value) noexcept {
    switch (value) {
        case FIDO_OPT_FALSE:
            return "discouraged";
        case FIDO_OPT_TRUE:
            return "required";
        // An omitted option is named "preferred", and UserVerificationFromName turns that word
        // back into FIDO_OPT_OMIT, so the pair round-trips.
        default:
            return "preferred";
    }
}

fido_opt_t UserVerificationFromName(std::string_view name) noexcept {
    if (SameText(name, "discouraged")) {
        return FIDO_OPT_FALSE;
    }
    if (SameText(name, "required")) {
        return FIDO_OPT_TRUE;
    }
    return FIDO_OPT_OMIT;
}

const char* AttestationTypeName(TFidoAttestationType value) noexcept {
    switch (value) {
        case TFidoAttestationType::atNone:
            return "none";
        case TFidoAttestationType::atIndirect:
            return "indirect";
        default:
            return "direct";
    }
}

const char* TransportName(TFidoAuthenticatorTransport value) noexcept {
    switch (value) {
        case TFidoAuthenticatorTransport::atNFC:
            return "nfc";
        case TFidoAuthenticatorTransport::atBLE:
            return "ble";
        case TFidoAuthenticatorTransport::atInternal:
            return "internal";
        default:
            return "usb";
    }
}

std::vector<std::uint8_t> Sha256Of(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
    // The digest is sized to 32 bytes beforehand because SHA256 writes straight into it; empty
    // input still gives a full digest.
    SHA256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

std::vector<std::uint8_t> Sha256Of(std::string_view text) {
    // Hashes the characters as they stand, with no terminator, so the result matches the same
    // bytes passed as a span.
    return Sha256Of({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TFido2BaseAuthenticator::~TFido2BaseAuthenticator() = default;

}  // namespace cv
