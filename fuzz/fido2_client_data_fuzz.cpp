// Feeds arbitrary bytes to the server side of the passkey ceremonies as the
// client data of a sign-in and of a registration (inside a response of the
// usual shape), and as a whole response. "@CHALLENGE@" in the input stands
// for the challenge of the ceremony, so that the fuzzer reaches the checks
// behind it. What must hold: no sign-in is accepted (the stored key is not
// a key at all, so no signature can verify); a registration is accepted
// only for client data of a registration, with the ceremony's challenge,
// from the relying party and not from another site's frame; and a response
// is never accepted twice.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/identity/cbor.h"
#include "common/identity/fido2_server.h"

namespace {

constexpr std::string_view kParty = "fuzz.example";
constexpr std::string_view kMark = "@CHALLENGE@";

std::string WithChallenge(std::string text, const std::string& challenge) {
    for (auto at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at)) {
        text.replace(at, kMark.size(), challenge);
        at += challenge.size();
    }
    return text;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The checks an accepted registration's client data must have passed.
void CheckAccepted(const std::string& clientData, const std::string& challenge) {
    const nlohmann::json json = nlohmann::json::parse(clientData, nullptr, false);
    if (!json.is_object()) {
        __builtin_trap();
    }
    const auto text = [&json](const char* name) {
        const auto it = json.find(name);
        return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto cross = json.find("crossOrigin");
    const std::string origin = text("origin");
    if (text("type") != "webauthn.create" ||
        cv::Base64UrlEncode(cv::Base64UrlDecode(text("challenge"))) != challenge ||
        (origin != kParty && origin != "https://" + std::string(kParty)) ||
        (cross != json.end() && cross->is_boolean() && cross->get<bool>())) {
        __builtin_trap();
    }
}

// The client data a whole response carries.
std::string ClientDataOf(const std::string& response) {
    const nlohmann::json document = nlohmann::json::parse(response, nullptr, false);
    if (!document.is_object() || !document.contains("response") ||
        !document["response"].is_object() || !document["response"].contains("clientDataJSON") ||
        !document["response"]["clientDataJSON"].is_string()) {
        __builtin_trap();
    }
    const auto bytes =
        cv::Base64UrlDecode(document["response"]["clientDataJSON"].get<std::string>());
    return {bytes.begin(), bytes.end()};
}

void Ceremony(bool registration, const std::string& input, bool wrap) {
    cv::TFido2ServerAuthenticator server;
    server.SetRelyingPartyId(std::string(kParty));
    // 64 bytes: an ES256 key by its length, but not a point of the curve.
    const std::vector<std::uint8_t> key(64, 0x5a);
    server.InitUser("Fuzz", "fuzz", "dXNlcg", registration ? "" : "Y3JlZA",
                    registration ? "" : cv::Base64UrlEncode(key));
    const std::string challenge = cv::Base64UrlEncode(server.Challenge());
    const std::string clientData = WithChallenge(input, challenge);
    std::string response = clientData;
    if (wrap) {
        nlohmann::json body = {
            {"clientDataJSON", cv::Base64UrlEncode(Bytes(clientData))},
            {"authenticatorData", "SZYN5YgOjGh0NBcPZHZgW4_krrmihjLHmVzzuoMdl2MFAAAAAQ"},
            {"signature", "MEUCIQ"},
            {"attestationObject", "o2NmbXRkbm9uZWdhdHRTdG10oGhhdXRoRGF0YUA"}};
        const nlohmann::json document = {
            {"id", "Y3JlZA"}, {"type", "public-key"}, {"response", std::move(body)}};
        response = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    const bool accepted = registration ? server.FinalizeClientRegistration(Bytes(response))
                                       : server.FinalizeClientAssertion(Bytes(response));
    if (accepted && !registration) {
        __builtin_trap();
    }
    if (accepted) {
        CheckAccepted(wrap ? clientData : ClientDataOf(response), challenge);
    }
    if (!accepted && server.LastError().empty()) {
        __builtin_trap();
    }
    // The challenge is used up either way.
    const bool again = registration ? server.FinalizeClientRegistration(Bytes(response))
                                    : server.FinalizeClientAssertion(Bytes(response));
    if (again) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const bool registration : {false, true}) {
        Ceremony(registration, input, true);
        Ceremony(registration, input, false);
    }
    return 0;
}
