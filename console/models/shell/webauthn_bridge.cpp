/*
 * Translates between the server's JSON security-key options and the structures a WebAuthnPlatform
 * works with, in both directions. Registration and sign-in follow the same path: parse the
 * options, fill a request, build the client data text, call the platform, and write its answer as
 * JSON with the binary fields in base64url. Optional members are read through helpers that turn an
 * absent or mistyped value into a default, while the required ones raise an exception that reaches
 * the caller. The platform that LoadWebAuthnApi returns raises the "no service" text for either
 * ceremony.
 */
#include "console/models/shell/webauthn_bridge.h"

#include <array>
#include <nlohmann/json.hpp>

#include "common/oidc/jose.h"
#include "common/passfile/outside_json.h"
#include "console/models/common/console_texts.h"
#include "platform/numformat.h"
#include "platform/text.h"

namespace cv {

namespace {

// One table serves both directions, so names and bits cannot drift apart. Its order is also the
// order in which names are written to the response.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 6> kTransports{{
    {"usb", 0x1},
    {"nfc", 0x2},
    {"ble", 0x4},
    {"smart-card", 0x8},
    {"internal", 0x10},
    {"hybrid", 0x20},
}};

// Being noreturn lets the two ceremonies below end in this call without returning a value.
[[noreturn]] void NotAvailable() {
    throw Exception(ConsoleText("webauthnNoService"));
}

nlohmann::json ParseOptions(std::span<const std::uint8_t> options) {
    return ParseOutsideJson(options);
}

// A member read only when present; anything else is null.
const nlohmann::json& Member(const nlohmann::json& object, std::string_view name) {
    // The result is a reference, so the null must outlive the call. It also lets lookups be
    // chained: a member of a missing object is simply null again.
    static const nlohmann::json null;
    if (!object.is_object()) {
        return null;
    }
    const auto found = object.find(name);
    return found == object.end() ? null : *found;
}

std::string TextOf(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// A number or a digit string; the fallback otherwise.
std::uint32_t TimeoutOf(const nlohmann::json& value) {
    // The parser stores non-negative integers as unsigned; a negative or fractional number fails
    // this test and the string test below, and ends as 0.
    if (value.is_number_unsigned()) {
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    std::int64_t number = 0;
    // The range check comes before the narrowing cast: "60000" gives 60000, while "-1" and
    // "4294967296" give 0.
    if (value.is_string() && TryStrToInt64(value.get<std::string>(), number) && number >= 0 &&
        number <= UINT32_MAX) {
        return static_cast<std::uint32_t>(number);
    }
    return 0;
}

// A Boolean or its word.
bool FlagOf(const nlohmann::json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    return value.is_string() && SameText(value.get<std::string>(), "true");
}

std::vector<std::uint8_t> BytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string Url(std::span<const std::uint8_t> bytes) {
    return jose::Base64UrlEncode(bytes);
}

std::vector<std::uint8_t> FromUrl(const nlohmann::json& value) {
    // get raises when the value is not a string, so a caller for which the member is optional has
    // to check the type first.
    return BytesOf(jose::Base64UrlDecode(value.get<std::string>()));
}

// Compact client data with its members in the order the relying party reads.
std::string ClientData(const std::string& challenge, const std::string& rpId, const char* type,
                       bool withHash) {
    // The ordered type keeps members as inserted; plain json sorts by name and would move
    // hashAlgorithm between challenge and origin.
    nlohmann::ordered_json data;
    data["challenge"] = challenge;
    data["origin"] = "https://" + rpId;
    data["type"] = type;
    if (withHash) {
        data["hashAlgorithm"] = "SHA-256";
    }
    return data.dump();
}

}  // namespace

WebAuthnAttestation NoWebAuthnPlatform::MakeCredential(const WebAuthnCredentialRequest&) {
    NotAvailable();
}

WebAuthnAssertion NoWebAuthnPlatform::GetAssertion(const WebAuthnAssertionRequest&) {
    NotAvailable();
}

WebAuthnPlatform& LoadWebAuthnApi() {
    // The object lives until the program ends, so callers may keep the reference.
    static NoWebAuthnPlatform none;
    return none;
}

WebAuthnAttachment WebAuthnAttachmentOf(std::string_view name) {
    if (SameText(name, "platform")) {
        return WebAuthnAttachment::platform;
    }
    if (SameText(name, "cross-platform")) {
        return WebAuthnAttachment::crossPlatform;
    }
    // An absent attachment arrives here as an empty string and so means no restriction.
    return WebAuthnAttachment::any;
}

WebAuthnVerification WebAuthnRegistrationVerificationOf(std::string_view name) {
    if (SameText(name, "required")) {
        return WebAuthnVerification::required;
    }
    if (SameText(name, "preferred")) {
        return WebAuthnVerification::preferred;
    }
    if (SameText(name, "discouraged")) {
        return WebAuthnVerification::discouraged;
    }
    return WebAuthnVerification::any;
}

// Differs from registration in two ways: names are compared with ==, and an absent or unknown one
// becomes preferred instead of any.
WebAuthnVerification WebAuthnSignInVerificationOf(std::string_view name) {
    if (name == "discouraged") {
        return WebAuthnVerification::discouraged;
    }
    if (name == "required") {
        return WebAuthnVerification::required;
    }
    return WebAuthnVerification::preferred;
}

WebAuthnConveyance WebAuthnConveyanceOf(std::string_view name) {
    if (SameText(name, "none")) {
        return WebAuthnConveyance::none;
    }
    if (SameText(name, "indirect")) {
        return WebAuthnConveyance::indirect;
    }
    if (SameText(name, "direct")) {
        return WebAuthnConveyance::direct;
    }
    return WebAuthnConveyance::any;
}

// Unknown names add nothing and repeated ones change nothing: "usb", "nfc", "usb" gives 0x1 | 0x2
// = 0x3.
std::uint32_t WebAuthnTransportBits(std::span<const std::string> names) {
    std::uint32_t bits = 0;
    for (const std::string& name : names) {
        for (const auto& [known, bit] : kTransports) {
            if (SameText(name, known)) {
                bits |= bit;
            }
        }
    }
    return bits;
}

// Bits outside the table are dropped; 0x11 gives "usb" and "internal".
std::vector<std::string> WebAuthnTransportNames(std::uint32_t bits) {
    std::vector<std::string> names;
    for (const auto& [name, bit] : kTransports) {
        if ((bits & bit) != 0) {
            names.emplace_back(name);
        }
    }
    return names;
}

std::string WebAuthnMakeCredential(WebAuthnPlatform& platform,
                                   std::span<const std::uint8_t> options) {
    // The references below point into this document, so it has to stay alive and unchanged while
    // they are used.
    const nlohmann::json document = ParseOptions(options);
    const nlohmann::json& key = Member(document, "publicKey");
    const nlohmann::json& rp = Member(key, "rp");
    const nlohmann::json& user = Member(key, "user");
    const nlohmann::json& selection = Member(key, "authenticatorSelection");

    WebAuthnCredentialRequest request;
    request.rpId = TextOf(Member(rp, "id"));
    request.rpName = TextOf(Member(rp, "name"));
    request.userName = TextOf(Member(user, "name"));
    request.userDisplayName = TextOf(Member(user, "displayName"));
    // FromUrl raises on anything but a string; the check makes the id optional and leaves userId
    // empty without one.
    if (Member(user, "id").is_string()) {
        request.userId = FromUrl(Member(user, "id"));
    }
    // Needs rpId, which becomes the origin, so it comes after that field is set. The challenge
    // goes in as the text the server sent, not decoded.
    request.clientDataJson =
        ClientData(TextOf(Member(key, "challenge")), request.rpId, "webauthn.create", true);
    const nlohmann::json& parameters = Member(key, "pubKeyCredParams");
    if (parameters.is_array()) {
        // The server's order is kept, because the first entry doubles as the fallback algorithm in
        // the response.
        for (const nlohmann::json& parameter : parameters) {
            // The algorithm is required: at() raises the reader's error.
            request.credentialParameters.emplace_back(TextOf(Member(parameter, "type")),
                                                      parameter.at("alg").get<std::int32_t>());
        }
    }
    request.timeoutMs = TimeoutOf(Member(key, "timeout"));
    // Without an authenticatorSelection the lookups give null, which leaves this false and both
    // the attachment and the verification at any.
    request.requireResidentKey = FlagOf(Member(selection, "requireResidentKey"));
    request.attachment = WebAuthnAttachmentOf(TextOf(Member(selection, "authenticatorAttachment")));
    request.userVerification =
        WebAuthnRegistrationVerificationOf(TextOf(Member(selection, "userVerification")));
    request.attestation = WebAuthnConveyanceOf(TextOf(Member(key, "attestation")));

    const WebAuthnAttestation made = platform.MakeCredential(request);
    nlohmann::ordered_json response;
    response["type"] = made.format;
    response["id"] = Url(made.credentialId);
    response["rawId"] = Url(made.credentialId);
    nlohmann::ordered_json inner;
    // These must be the very bytes the platform was given. In WebAuthn the authenticator works on
    // a hash of them, so text built anew with any difference would no longer match.
    inner["clientDataJSON"] = Url(BytesOf(request.clientDataJson));
    inner["authenticatorData"] = Url(made.authenticatorData);
    inner["transports"] = WebAuthnTransportNames(made.usedTransport);
    // The key's own algorithm; only a service that does not say is taken to
    // have made the first one asked for.
    if (made.algorithm != 0) {
        // With the parameters -7 and -257 asked for, a reported -257 is passed on, and a reported
        // 0 becomes -7. With 0 and no parameters the member is left out.
        inner["publicKeyAlgorithm"] = made.algorithm;
    } else if (!request.credentialParameters.empty()) {
        inner["publicKeyAlgorithm"] = request.credentialParameters.front().second;
    }
    inner["attestationObject"] = Url(made.attestationObject);
    response["response"] = std::move(inner);
    response["clientExtensionResults"] = nlohmann::json::array();
    return response.dump();
}

std::string WebAuthnGetAssertion(WebAuthnPlatform& platform,
                                 std::span<const std::uint8_t> options) {
    const nlohmann::json document = ParseOptions(options);
    const nlohmann::json& key = Member(document, "publicKey");

    WebAuthnAssertionRequest request;
    // Unlike the optional fields, a missing challenge or publicKey raises here, before the
    // platform is asked anything.
    const std::string challenge = key.at("challenge").get<std::string>();
    request.timeoutMs = TimeoutOf(Member(key, "timeout"));
    request.rpId = TextOf(Member(key, "rpId"));
    // Sign-in client data carries no hashAlgorithm member, unlike registration.
    request.clientDataJson = ClientData(challenge, request.rpId, "webauthn.get", false);
    request.userVerification =
        WebAuthnSignInVerificationOf(TextOf(Member(key, "userVerification")));
    const nlohmann::json& allowed = Member(key, "allowCredentials");
    // Without a list allowCredentials stays empty, and the platform is still called.
    if (allowed.is_array()) {
        for (const nlohmann::json& entry : allowed) {
            WebAuthnAllowedCredential credential;
            // An entry must have both id and type. A missing one raises and ends the whole sign-in
            // rather than skipping that entry.
            credential.id = FromUrl(entry.at("id"));
            credential.type = entry.at("type").get<std::string>();
            const nlohmann::json& transports = Member(entry, "transports");
            if (transports.is_array()) {
                std::vector<std::string> names;
                for (const nlohmann::json& name : transports) {
                    // An element that is not a string becomes an empty name, which matches no
                    // transport and adds no bit.
                    names.push_back(TextOf(name));
                }
                credential.transports = WebAuthnTransportBits(names);
            }
            request.allowCredentials.push_back(std::move(credential));
        }
    }

    // An exception from the platform passes straight to the caller, so no partial response is ever
    // returned.
    const WebAuthnAssertion made = platform.GetAssertion(request);
    nlohmann::ordered_json response;
    response["type"] = made.credentialType;
    response["id"] = Url(made.credentialId);
    response["rawId"] = Url(made.credentialId);
    nlohmann::ordered_json inner;
    inner["authenticatorData"] = Url(made.authenticatorData);
    inner["signature"] = Url(made.signature);
    inner["userHandle"] = Url(made.userId);
    // As in registration, the text handed to the platform is sent back unchanged, since the
    // signature covers its hash.
    inner["clientDataJSON"] = Url(BytesOf(request.clientDataJson));
    response["response"] = std::move(inner);
    return response.dump();
}

}  // namespace cv
