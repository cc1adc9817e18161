// The passkey bridge's translation: the server's options become the platform
// service's request, and its answer the response document, read here by a
// recording service; and on this desktop the bridge says it is not there.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/oidc/jose.h"
#include "console/models/shell/webauthn_bridge.h"

namespace cv::webauthn_bridge_test {
namespace {

// The span only points at the text and copies nothing, so the text must outlive the call. The
// callers here pass string literals or kCreation, which live for the whole program.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies the characters without a terminating zero, so binary fields can be written and compared
// as short words.
std::vector<std::uint8_t> Vec(std::string_view text) {
    return {text.begin(), text.end()};
}

// Takes the place of the platform service: it keeps the last request of each kind for the test to
// inspect and answers with fixed data. A further call overwrites the kept request.
class RecordingPlatform final : public WebAuthnPlatform {
  public:
    bool WebAuthnAvailable() const override { return true; }
    WebAuthnAttestation MakeCredential(const WebAuthnCredentialRequest& request) override {
        made = request;
        return attestation;
    }
    WebAuthnAssertion GetAssertion(const WebAuthnAssertionRequest& request) override {
        asked = request;
        return assertion;
    }
    WebAuthnCredentialRequest made;
    WebAuthnAssertionRequest asked;
    // The algorithm is left at its default, for which the response is expected to name -7, the
    // first one offered. The transport value 0x21 is bit 0 plus bit 5, which come out as "usb" and
    // "hybrid".
    WebAuthnAttestation attestation{.format = "packed",
                                    .credentialId = Vec("cred"),
                                    .authenticatorData = Vec("auth"),
                                    .attestationObject = Vec("object"),
                                    .usedTransport = 0x21};
    // userId returns to the server under another name, as "userHandle" in the response.
    WebAuthnAssertion assertion{.credentialType = "public-key",
                                .credentialId = Vec("cred"),
                                .authenticatorData = Vec("auth"),
                                .signature = Vec("sig"),
                                .userId = Vec("user")};
};

// The server's creation options with strings where numbers and Booleans go.
constexpr std::string_view kCreation = R"({"publicKey":{
  "rp":{"id":"corp.example","name":"Corvane"},
  "user":{"id":"dXNlci0x","name":"alice","displayName":"Alice"},
  "challenge":"Y2hhbGxlbmdl",
  "pubKeyCredParams":[{"type":"public-key","alg":-7},{"type":"public-key","alg":-257}],
  "timeout":"120000",
  "authenticatorSelection":{"requireResidentKey":"true","authenticatorAttachment":"Cross-Platform",
    "userVerification":"Required"},
  "attestation":"DIRECT"}})";

TEST(WebAuthnBridge, RegistrationRequestAndResponse) {
    RecordingPlatform platform;
    const std::string response = WebAuthnMakeCredential(platform, Bytes(kCreation));
    // This refers into the platform and is not a copy, so it has to be read before the second
    // MakeCredential call below replaces the contents.
    const WebAuthnCredentialRequest& made = platform.made;
    EXPECT_EQ(made.rpId, "corp.example");
    EXPECT_EQ(made.rpName, "Corvane");
    // The id arrives base64url encoded: "dXNlci0x" decodes to "user-1". The names beside it are
    // plain text.
    EXPECT_EQ(made.userId, Vec("user-1"));
    EXPECT_EQ(made.userDisplayName, "Alice");
    EXPECT_EQ(made.clientDataJson, R"({"challenge":"Y2hhbGxlbmdl","origin":"https://corp.example",)"
                                   R"("type":"webauthn.create","hashAlgorithm":"SHA-256"})");
    ASSERT_EQ(made.credentialParameters.size(), 2u);
    // The second of the pair is the algorithm number. The server's order of preference is kept.
    EXPECT_EQ(made.credentialParameters[1].second, -257);
    // The timeout came as the string "120000" and the resident key flag as "true"; both must be
    // converted and not dropped.
    EXPECT_EQ(made.timeoutMs, 120000u);
    EXPECT_TRUE(made.requireResidentKey);
    // Registration compares names without regard to case: "Cross-Platform", "Required" and
    // "DIRECT" are all recognised.
    EXPECT_EQ(made.attachment, WebAuthnAttachment::crossPlatform);
    EXPECT_EQ(made.userVerification, WebAuthnVerification::required);
    EXPECT_EQ(made.attestation, WebAuthnConveyance::direct);

    // Binary fields are base64url without padding, so "cred" becomes "Y3JlZA", and id and rawId
    // carry the same value. The client data must be the very text that was handed to the service.
    EXPECT_EQ(response,
              R"({"type":"packed","id":"Y3JlZA","rawId":"Y3JlZA","response":{"clientDataJSON":")" +
                  jose::Base64UrlEncode(made.clientDataJson) +
                  R"(","authenticatorData":"YXV0aA","transports":["usb","hybrid"],)"
                  R"("publicKeyAlgorithm":-7,"attestationObject":"b2JqZWN0"},)"
                  R"("clientExtensionResults":[]})");
    // A service that names the key's algorithm is believed.
    platform.attestation.algorithm = -257;
    // The options are the same as before, so the change from -7 to -257 can only come from the
    // service's answer.
    const auto named = nlohmann::json::parse(WebAuthnMakeCredential(platform, Bytes(kCreation)));
    EXPECT_EQ(named["response"]["publicKeyAlgorithm"], -257);
}

TEST(WebAuthnBridge, AssertionRequestAndResponse) {
    RecordingPlatform platform;
    const std::string response(WebAuthnGetAssertion(
        platform, Bytes(R"({"publicKey":{"challenge":"Y2g","timeout":60000,"rpId":"corp.example",
          "userVerification":"Required","allowCredentials":[
            {"id":"Y3JlZA","type":"public-key","transports":["NFC","internal","pigeon"]},
            {"id":"eA","type":"public-key"}]}})")));
    const WebAuthnAssertionRequest& asked = platform.asked;
    EXPECT_EQ(asked.rpId, "corp.example");
    EXPECT_EQ(asked.timeoutMs, 60000u);
    // The sign-in's names compare exactly: "Required" is not "required".
    EXPECT_EQ(asked.userVerification, WebAuthnVerification::preferred);
    // Unlike registration, the sign-in's client data has no hashAlgorithm member.
    EXPECT_EQ(asked.clientDataJson,
              R"({"challenge":"Y2g","origin":"https://corp.example","type":"webauthn.get"})");
    ASSERT_EQ(asked.allowCredentials.size(), 2u);
    EXPECT_EQ(asked.allowCredentials[0].id, Vec("cred"));
    // NFC is bit 1 (0x02) and internal is bit 4 (0x10), together 0x12. Transport names ignore case
    // even here, and the unknown "pigeon" adds no bit.
    EXPECT_EQ(asked.allowCredentials[0].transports, 0x12u);
    // An entry without a transport list is accepted and sets no bits.
    EXPECT_EQ(asked.allowCredentials[1].transports, 0u);
    EXPECT_EQ(response, R"({"type":"public-key","id":"Y3JlZA","rawId":"Y3JlZA","response":{)"
                        R"("authenticatorData":"YXV0aA","signature":"c2ln","userHandle":"dXNlcg",)"
                        R"("clientDataJSON":")" +
                            jose::Base64UrlEncode(asked.clientDataJson) + R"("}})");

    // An empty allow list passes no credentials; a missing challenge, an
    // entry without id and text that is not JSON are errors.
    WebAuthnGetAssertion(platform,
                         Bytes(R"({"publicKey":{"challenge":"Y2g","allowCredentials":[]}})"));
    // The previous request held two credentials, so an empty list here also shows that nothing is
    // carried over.
    EXPECT_TRUE(platform.asked.allowCredentials.empty());
    EXPECT_EQ(platform.asked.userVerification, WebAuthnVerification::preferred);
    EXPECT_ANY_THROW(WebAuthnGetAssertion(platform, Bytes(R"({"publicKey":{}})")));
    EXPECT_ANY_THROW(WebAuthnGetAssertion(
        platform,
        Bytes(R"({"publicKey":{"challenge":"Y2g","allowCredentials":[{"type":"public-key"}]}})")));
    EXPECT_ANY_THROW(WebAuthnMakeCredential(platform, Bytes("not json")));
    EXPECT_ANY_THROW(WebAuthnMakeCredential(
        platform, Bytes(R"({"publicKey":{"pubKeyCredParams":[{"type":"public-key"}]}})")));
}

// Registration and sign-in read the same verification names by different rules, so every case
// states both results. "Required" is known to the first, while the second falls back to preferred.
TEST(WebAuthnBridge, NameTables) {
    struct Case {
        std::string_view name;
        WebAuthnVerification registration;
        WebAuthnVerification signIn;
    };
    for (const Case c :
         {Case{"required", WebAuthnVerification::required, WebAuthnVerification::required},
          Case{"Required", WebAuthnVerification::required, WebAuthnVerification::preferred},
          Case{"discouraged", WebAuthnVerification::discouraged, WebAuthnVerification::discouraged},
          Case{"preferred", WebAuthnVerification::preferred, WebAuthnVerification::preferred},
          Case{"", WebAuthnVerification::any, WebAuthnVerification::preferred}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WebAuthnRegistrationVerificationOf(c.name), c.registration);
        EXPECT_EQ(WebAuthnSignInVerificationOf(c.name), c.signIn);
    }
    EXPECT_EQ(WebAuthnAttachmentOf("PLATFORM"), WebAuthnAttachment::platform);
    // A name outside the table gives any and raises no error; "enterprise" below is treated alike.
    EXPECT_EQ(WebAuthnAttachmentOf("roaming"), WebAuthnAttachment::any);
    EXPECT_EQ(WebAuthnConveyanceOf("None"), WebAuthnConveyance::none);
    EXPECT_EQ(WebAuthnConveyanceOf("indirect"), WebAuthnConveyance::indirect);
    EXPECT_EQ(WebAuthnConveyanceOf("enterprise"), WebAuthnConveyance::any);
    // The names are given in reverse to show that each bit depends on the name and not on its
    // position. Six names fill bits 0 to 5, which is 0x3F, and the way back lists them from the
    // lowest bit up.
    const std::vector<std::string> all = {"hybrid", "internal", "smart-card", "ble", "nfc", "usb"};
    EXPECT_EQ(WebAuthnTransportBits(all), 0x3Fu);
    EXPECT_EQ(WebAuthnTransportNames(0x3F),
              (std::vector<std::string>{"usb", "nfc", "ble", "smart-card", "internal", "hybrid"}));
}

TEST(WebAuthnBridge, ThisDesktopHasNoPlatformService) {
    WebAuthnPlatform& platform = LoadWebAuthnApi();
    EXPECT_FALSE(platform.WebAuthnAvailable());
    // The same options succeed with the recording platform, so the exception is due to the absent
    // service and not to the text.
    EXPECT_THROW(WebAuthnMakeCredential(platform, Bytes(kCreation)), Exception);
}

}  // namespace
}  // namespace cv::webauthn_bridge_test
