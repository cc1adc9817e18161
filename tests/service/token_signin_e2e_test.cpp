// Token sign-in against the running program: the npm package oidc-provider
// on loopback HTTPS issues a token through a scripted browser sign-in, jose
// signs further tokens with its keys (those of an Entra-style platform
// among them) and forgeries; the server takes the genuine ones and refuses
// the forgeries.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/model/server_settings_storage.h"
#include "common/oidc/oidc_connector.h"
#include "common/wire/request_codes.h"
#include "service/service_program.h"
#include "support/test_client.h"
#include "support/test_oidc_peer.h"

namespace cv::token_signin_e2e_test {
namespace {

constexpr std::string_view kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
constexpr std::string_view kBadToken = "The user name or password is incorrect.";
constexpr std::string_view kNoAccount = "The specified account does not exist.";
constexpr std::string_view kProviderId = "5E1B7F3A-0C2D-4B8E-9F61-2A7C3D4E5F60";

class TokenSignInProgram : public ServiceProgram {
  protected:
    void StartServer() {
        PrepareBase("EntraClientId=console\nEntraAuthority=" + provider_.Issuer() +
                    "\nIdentityCAFile=" + provider_.CaFile().string() + "\n");
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        auto record = std::make_shared<TOidcProvider>();
        record->FId = kProviderId;
        record->FDisplayName = "Test provider";
        record->FDiscoveryEndpoint = provider_.DiscoveryEndpoint();
        record->FClientId = "console";
        storage.OidcProviders().Append(record);
        TCRVUserObject& olga = storage.Users().Add();
        olga.SetName("olga");
        olga.SetAuthMode(amOidc);
        olga.SetAzureId("user-1");
        olga.SetTenantId(kProviderId);
        TCRVUserObject& erin = storage.Users().Add();
        erin.SetName("erin");
        erin.SetAuthMode(amEntraId);
        erin.SetAzureId("obj-1");
        erin.SetTenantId(kTenant);
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");

        StartAndWait();
    }

    // The reply to a token sign-in from its own loopback address (so that
    // refusals do not block each other).
    TCSDataPacket SignIn(std::uint32_t code, std::string_view data, const std::string& token,
                         int source) {
        test::TestClient client(port_, 5s, "127.0.0." + std::to_string(source));
        client.Send(test::LoginRequest(code, data, token));
        auto reply = client.Receive();
        if (!reply) {
            throw std::runtime_error("no reply: " + client.LastError().message());
        }
        return std::move(*reply);
    }

    test::TestOidcPeer provider_;
};

TEST_F(TokenSignInProgram, GenuineTokensSignInAndForgeriesAreRefused) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string issuer = provider_.Issuer();
    const std::string entraIssuer = issuer + "/" + std::string(kTenant) + "/v2.0";
    const nlohmann::json entraClaims = {
        {"iss", entraIssuer}, {"tid", std::string(kTenant)}, {"oid", "obj-1"}};
    struct Case {
        const char* name;
        std::uint32_t code;
        nlohmann::json mint;
        bool accepted;
        std::string_view refusal = kBadToken;
    };
    const std::vector<Case> cases = {
        {"OIDC ID token", rqOidcLoginWindows, {{"key", "rsa"}}, true},
        {"OIDC ES256 token", rqOidcLoginWindowsCE, {{"key", "ec"}}, true},
        {"OIDC forged with a foreign key", rqOidcLoginWindows, {{"key", "foreign"}}, false},
        {"OIDC alg none", rqOidcLoginWindows, {{"key", "none"}}, false},
        {"OIDC HS256 with the public key", rqOidcLoginWindows, {{"key", "hs-public"}}, false},
        {"OIDC for another client", rqOidcLoginWindows, {{"key", "rsa"}, {"aud", "other"}}, false},
        {"Entra ID token", rqAzureLoginWindows, {{"key", "rsa"}, {"claims", entraClaims}}, true},
        {"Entra access token for our API",
         rqAzureAccessLoginWindows,
         {{"key", "rsa"}, {"aud", "api://console"}, {"claims", entraClaims}},
         true},
        // A genuine token of another organisation names no account of ours.
        {"Entra token of another tenant",
         rqAzureLoginWindows,
         {{"key", "rsa"},
          {"claims",
           {{"iss", issuer + "/00000000-0000-0000-0000-000000000001/v2.0"},
            {"tid", "00000000-0000-0000-0000-000000000001"},
            {"oid", "obj-1"}}}},
         false,
         kNoAccount},
        {"Entra issuer of another tenant",
         rqAzureLoginWindows,
         {{"key", "rsa"},
          {"claims",
           {{"iss", issuer + "/00000000-0000-0000-0000-000000000001/v2.0"},
            {"tid", std::string(kTenant)},
            {"oid", "obj-1"}}}},
         false},
        {"Entra forged", rqAzureLoginWindows, {{"key", "foreign"}, {"claims", entraClaims}}, false},
    };
    int source = 2;
    // A token the provider issued itself, after its own login and consent.
    auto connector = MakeOidcConnector("OIDC", provider_.Http());
    connector->DiscoveryEndpoint = provider_.DiscoveryEndpoint();
    connector->ClientId = "console";
    test::PeerBrowser browser(provider_.CaFile());
    ASSERT_TRUE(connector->Login(browser, std::chrono::seconds(30))) << connector->LastError;
    const TCSDataPacket issued =
        SignIn(rqOidcLoginWindows, kProviderId,
               std::string(connector->id_token.begin(), connector->id_token.end()), source++);
    EXPECT_EQ(issued.dwResult, rcOK) << issued.GetText();
    for (const Case& c : cases) {
        const std::string token = provider_.Mint(c.mint);
        const TCSDataPacket reply = SignIn(c.code, kProviderId, token, source++);
        if (c.accepted) {
            EXPECT_EQ(reply.dwResult, rcOK) << c.name << ": " << reply.GetText();
        } else {
            EXPECT_EQ(reply.dwResult, rcFailed) << c.name;
            EXPECT_EQ(reply.GetText(), c.refusal) << c.name;
        }
    }
    // The keys were fetched once for each cache (the provider's and the
    // identity platform's) for all those sign-ins.
    EXPECT_EQ(provider_.Stats()["jwks"].get<int>(), 2);
}

}  // namespace
}  // namespace cv::token_signin_e2e_test
