// Feeds arbitrary bytes to the console's readers of what a security key
// answers: as the attestation statement of a registration, with the same
// bytes as its authenticator data, and as the CBOR-wrapped authenticator
// data of a sign-in. What must hold: a refusal is the system's exception;
// an attestation object that is made is a CBOR map holding the key's
// authenticator data unchanged; the authenticator data of a sign-in is no
// longer than its wrapping.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/identity/cbor.h"
#include "common/identity/fido2_client.h"
#include "platform/exceptions.h"

namespace {

void CheckAttestation(std::span<const std::uint8_t> input) {
    std::vector<std::uint8_t> object;
    try {
        object = cv::Fido2AttestationObject(input, input, nullptr);
    } catch (const cv::Exception&) {
        return;
    }
    const cv::TCborItemPtr decoded = cv::TCborDecoding::DecodeData(object);
    const auto& map = cv::CborAs<cv::TCborMap>(*decoded);
    const cv::TCborItem* authData = map.GetValueByName("authData");
    if (authData == nullptr) {
        __builtin_trap();
    }
    const std::span<const std::uint8_t> kept = cv::CborAs<cv::TCborByteString>(*authData).Value();
    if (!std::equal(kept.begin(), kept.end(), input.begin(), input.end())) {
        __builtin_trap();
    }
}

void CheckAssertion(std::span<const std::uint8_t> input) {
    try {
        if (cv::Fido2AssertionAuthData(input).size() > input.size()) {
            __builtin_trap();
        }
    } catch (const cv::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    CheckAttestation(input);
    CheckAssertion(input);
    return 0;
}
