// Token sign-in against the running program: an OpenID Connect provider and
// an Entra-style identity platform on loopback HTTPS sign their tokens; the
// server takes the genuine ones and refuses forgeries.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/model/server_settings_storage.h"
#include "common/passfile/request_codes.h"
#include "service/service_program.h"
#include "support/test_client.h"
#include "support/test_oidc_provider.h"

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

    test::TestOidcProvider provider_;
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
