/*
 * Answers passkey requests on a desktop without such a service: both operations raise through
 * NotAvailable.
 */
#include "console/models/webauthn_bridge.h"

namespace cv {

namespace {

// The noreturn mark lets the callers, which return strings, end without a return statement.
[[noreturn]] void NotAvailable() {
    throw Exception("This computer offers no platform passkey service.");
}

}  // namespace

std::string NoWebAuthnPlatform::WebAuthnMakeCredential(std::span<const std::uint8_t>) {
    NotAvailable();
}

std::string NoWebAuthnPlatform::WebAuthnGetAssertion(std::span<const std::uint8_t>) {
    NotAvailable();
}

WebAuthnPlatform& LoadWebAuthnApi() {
    static NoWebAuthnPlatform none;
    return none;
}

}  // namespace cv
