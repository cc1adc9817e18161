// The console's sign-in against the real server program: a password, a
// one-time code typed into the prompt, the enrolment whose QR image must
// carry the secret, Kerberos tickets from a throwaway realm and an OpenID
// Connect provider on loopback behind a scripted browser.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "common/model/server_settings_storage.h"
#include "common/oidc/sign_in_window.h"
#include "console/models/identity/fido2_key_wizard.h"
#include "console/models/shell/elevation.h"
#include "console/models/shell/sign_in_flow.h"
#include "console/models/shell/webauthn_bridge.h"
#include "platform/random.h"
#include "service/service_program.h"
#include "support/curl_browser.h"
#include "support/required_tool.h"
#include "support/scripted_key_user.h"
#include "support/soft_fido_key.h"
#include "support/temp_folder.h"
#include "support/test_kdc.h"
#include "support/test_oidc_provider.h"

namespace cv::sign_in_flow_test {
namespace {

constexpr std::string_view kPassword = "Correct horse 7";
constexpr std::string_view kSecret = "JBSWY3DPEHPK3PXP";
constexpr std::string_view kProviderId = "5E1B7F3A-0C2D-4B8E-9F61-2A7C3D4E5F60";
constexpr std::string_view kGoneProviderId = "0D3C2B1A-9E8F-4A7B-8C6D-5E4F3A2B1C0D";

// The output of a command, without its trailing line break.
std::string Output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    std::array<char, 256> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
        text += buffer.data();
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::string Totp(std::string_view secret) {
    return Output("oathtool --totp -b " + std::string(secret));
}

// The prompts as a user who reads the image and types what the
// authenticator shows.
class ScriptedUser final : public SignInPrompts {
  public:
    explicit ScriptedUser(std::filesystem::path folder) : folder_(std::move(folder)) {}

    bool ShowTwoFactorCodeDialog(const std::string& prompt, bool trustOffered, std::string& code,
                                 bool& trust) override {
        prompts.push_back(prompt);
        offered.push_back(trustOffered);
        // A code the server keeps refusing ends in a cancel, not a loop.
        if (codeSecret.empty() || prompts.size() > 3) {
            return false;
        }
        code = Totp(codeSecret);
        trust = false;
        return true;
    }

    bool ShowTwoFactorActivateDialog(std::span<const std::uint8_t> png, const std::string& secret,
                                     std::string& code) override {
        shownSecret = secret;
        const auto file = folder_ / "qr.png";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
        decoded = Output("zbarimg --raw -q " + file.string() + " 2>/dev/null");
        std::smatch match;
        if (!std::regex_search(decoded, match, std::regex("[?&]secret=([A-Z2-7]+)"))) {
            return false;
        }
        // The code comes from what the image says, not from the text beside it.
        code = Totp(match[1].str());
        return true;
    }

    void ShowWarning(const std::string& text) override { warnings.push_back(text); }

    std::string codeSecret;
    std::vector<std::string> prompts;
    std::vector<bool> offered;
    std::string shownSecret;
    std::string decoded;
    std::vector<std::string> warnings;

  private:
    std::filesystem::path folder_;
};

class SignInAgainstServer : public ServiceProgram {
  protected:
    void StartServer() {
        PrepareBase("SSPITarget=HOST/localhost\nIdentityCAFile=" + provider_.CaFile().string() +
                    "\n");
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        storage.UseSingleSignOn = true;
        storage.UseOidcTokens = true;
        const auto add = [&](const char* name, std::uint32_t authMode) -> TCRVUserObject& {
            TCRVUserObject& user = storage.Users().Add();
            user.SetName(name);
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(authMode);
            user.SetServerRoles(srServerAdmin);
            return user;
        };
        add("plain", amPassword);
        TCRVUserObject& totp = add("totp", amPassword);
        totp.SetTwoFactorMode(tfmTotp);
        totp.SetTwoFactorSecret(kSecret);
        totp.SetTwoFactorSecretActivated(true);
        add("enrol", amPassword).SetTwoFactorMode(tfmTotp);
        add("passkey", amPassword).SetTwoFactorMode(tfmFido2);
        add("jsmith", amSingleSignOn).SetSam("CORP\\jsmith");
        TCRVUserObject& olga = add("olga", amOidc);
        olga.SetAzureId("user-1");
        olga.SetTenantId(kProviderId);
        auto record = std::make_shared<TOidcProvider>();
        record->FId = kProviderId;
        record->FDisplayName = "Test provider";
        record->FDiscoveryEndpoint = provider_.DiscoveryEndpoint();
        record->FClientId = "console";
        storage.OidcProviders().Append(record);
        auto gone = std::make_shared<TOidcProvider>(*record);
        gone->FId = kGoneProviderId;
        gone->FDisplayName = "Gone";
        gone->FDiscoveryEndpoint = provider_.Issuer() + "/missing/.well-known/openid-configuration";
        storage.OidcProviders().Append(gone);
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        StartAndWait();

        flow_.Trust().caFile = folder_ / "CA" / "default_CA.crt";
        SignInSettings& settings = flow_.Settings();
        settings.identity = {.deviceToken = "e2e-device-" + std::to_string(RandomUInt32()),
                             .description = "E2E",
                             .version = "18.0.0"};
        settings.http = provider_.Http();
        settings.browserTimeout = std::chrono::seconds(30);
    }

    // A sign-in with the password; the buffer is wiped afterwards.
    bool SignIn(std::string_view user, int mode = lmStandard) {
        flow_.Settings().loginMode = mode;
        SecureString password(kPassword);
        const bool signedIn =
            flow_.ProcessLogin("localhost", std::to_string(port_), user, password);
        EXPECT_TRUE(password.empty());
        return signedIn;
    }

    test::TempFolder cache_{"cv_oidc_cache"};
    test::TestKdc realm_;
    test::TestOidcProvider provider_;
    ConsoleSession session_;
    NoViews views_;
    NoIdle idle_;
    Clock clock_;
    ConsoleClient client_{session_, views_, idle_, clock_};
    ScriptedUser user_{folder_};
    RefuseCertificates certificates_;
    test::TempFolder keyFolder_{"cv_key_exchange"};
    test::SoftFidoDriver keyDriver_;
    test::ScriptedKeyUser keyUser_;
    Fido2Exchange wizard_{keyUser_, keyFolder_.Path(), keyDriver_};
    test::CurlBrowser browser_{provider_.CaFile()};
    SignInFlow flow_{client_, session_, user_, certificates_, LoadWebAuthnApi(), wizard_, browser_};
};

TEST_F(SignInAgainstServer, EveryWayOfSigningIn) {
    for (const char* tool : {"oathtool", "zbarimg", "curl"}) {
        if (Output(std::string("command -v ") + tool).empty()) {
            CV_TOOL_MISSING(std::string(tool) + " is not installed");
        }
    }
    ASSERT_TRUE(realm_.Failure().empty()) << realm_.Failure();
    if (!realm_.Skip().empty()) {
        CV_TOOL_MISSING(realm_.Skip());
    }
    ASSERT_NO_FATAL_FAILURE(StartServer());

    // A password.
    ASSERT_TRUE(SignIn("plain")) << ::testing::PrintToString(user_.warnings);
    EXPECT_TRUE(session_.loggedIn);
    EXPECT_TRUE(session_.isAdmin);
    EXPECT_NE(session_.users.FindByName("olga"), nullptr);
    // A wrong one is the server's text in a warning, and the session is gone.
    {
        flow_.Settings().loginMode = lmStandard;
        SecureString wrong("not the password");
        EXPECT_FALSE(flow_.ProcessLogin("localhost", std::to_string(port_), "plain", wrong));
        ASSERT_EQ(user_.warnings.size(), 1u);
        EXPECT_EQ(user_.warnings[0], "The user name or password is incorrect.");
        EXPECT_FALSE(session_.loggedIn);
        EXPECT_EQ(session_.users.Count(), 0u);
        user_.warnings.clear();
    }

    // A one-time code: cancelling the prompt ends the sign-in quietly; a code
    // typed into it signs in on a new attempt.
    EXPECT_FALSE(SignIn("totp"));
    ASSERT_EQ(user_.prompts.size(), 1u);
    EXPECT_TRUE(user_.warnings.empty());
    user_.codeSecret = kSecret;
    ASSERT_TRUE(SignIn("totp")) << ::testing::PrintToString(user_.warnings);
    ASSERT_EQ(user_.prompts.size(), 2u);
    EXPECT_EQ(user_.prompts[1], "Please enter the verification code from your Authenticator app.");
    EXPECT_TRUE(session_.loggedIn);

    // The enrolment: the image decodes to the secret shown beside it, and its
    // code activates the second factor.
    ASSERT_TRUE(SignIn("enrol")) << ::testing::PrintToString(user_.warnings);
    ASSERT_FALSE(user_.shownSecret.empty());
    EXPECT_EQ(user_.decoded.rfind("otpauth://totp/", 0), 0u) << user_.decoded;
    EXPECT_NE(user_.decoded.find("secret=" + user_.shownSecret), std::string::npos)
        << user_.decoded;

    // A passkey on a security key: the first sign-in registers the software
    // key through the wizard, the next one signs in with it.
    SetOnElevateProc([this](const std::string& word) { return RunElevatedAction(word, wizard_); });
    keyDriver_.devices = {{.path = "/dev/hidraw2", .product = "Soft Key", .hasPin = false}};
    ASSERT_TRUE(SignIn("passkey")) << ::testing::PrintToString(user_.warnings);
    EXPECT_EQ(keyUser_.finishTitle, "Passkey succesfully created.");
    EXPECT_TRUE(keyUser_.errors.empty());
    const std::uint32_t uses = keyDriver_.key.counter;
    keyUser_ = {};
    ASSERT_TRUE(SignIn("passkey")) << ::testing::PrintToString(user_.warnings);
    EXPECT_EQ(keyDriver_.key.counter, uses + 1);
    EXPECT_EQ(keyUser_.cards,
              (std::vector<Fido2Card>{Fido2Card::StartRegistration, Fido2Card::SelectFidoDevice,
                                      Fido2Card::TouchKey}));
    EXPECT_TRUE(session_.loggedIn);
    EXPECT_TRUE(fs::is_empty(keyFolder_.Path()));
    SetOnElevateProc({});

    // Kerberos: the ticket of the desktop user's credential cache.
    ASSERT_TRUE(SignIn({}, lmSingleSignOn)) << ::testing::PrintToString(user_.warnings);
    EXPECT_GE(flow_.SspiRounds(), 2);
    EXPECT_TRUE(session_.isAdmin);

    // OpenID Connect: the provider list before sign-in, then the browser.
    ASSERT_TRUE(flow_.GetOidcProviders("localhost", std::to_string(port_)));
    ASSERT_NE(session_.signInProviders.FindById(kProviderId), nullptr);
    EXPECT_FALSE(session_.loggedIn);
    flow_.Settings().oidcId = kProviderId;
    flow_.Settings().oidcFolder = cache_.Path();
    ASSERT_TRUE(SignIn({}, lmOidc)) << ::testing::PrintToString(user_.warnings);
    EXPECT_EQ(browser_.opened.size(), 1u);
    EXPECT_EQ(flow_.Identity().userId, "user-1");
    EXPECT_TRUE(session_.loggedIn);
    // The provider's documents were kept for the next sign-in.
    EXPECT_TRUE(fs::exists(cache_ / "test provider_config.json"));
    // Documents that cannot be loaded are dropped and the reason is shown.
    flow_.Settings().oidcId = kGoneProviderId;
    std::ofstream(cache_ / "gone_config.json") << "{";
    std::ofstream(cache_ / "gone_keys.json") << "{";
    EXPECT_FALSE(SignIn({}, lmOidc));
    EXPECT_EQ(user_.warnings.size(), 1u);
    EXPECT_FALSE(fs::exists(cache_ / "gone_config.json"));
    EXPECT_FALSE(fs::exists(cache_ / "gone_keys.json"));
    user_.warnings.clear();
    // A provider the server does not offer.
    flow_.Settings().oidcId = "missing";
    EXPECT_FALSE(SignIn({}, lmOidc));
    EXPECT_EQ(user_.warnings, std::vector<std::string>{OidcInitFailedText()});
}

}  // namespace
}  // namespace cv::sign_in_flow_test
