// A passkey as the second factor of a sign-in over the wire: the running
// program sends the options, Chromium's virtual security key answers them on
// an HTTPS page of the relying party, and the answer signs in.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/model/server_settings_storage.h"
#include "common/wire/request_codes.h"
#include "service/service_program.h"
#include "support/required_tool.h"
#include "support/test_client.h"
#include "support/webauthn_browser.h"

namespace cv::passkey_e2e_test {
namespace {

constexpr std::string_view kPassword = "Correct horse 7";
constexpr std::string_view kRpId = "passkeys.test";

class PasskeyProgram : public ServiceProgram {
  protected:
    void StartServer() {
        PrepareBase("Fido2RelyingPartyId=" + std::string(kRpId) + "\n");
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        for (const char* name : {"alice", "bob"}) {
            TCRVUserObject& user = storage.Users().Add();
            user.SetName(name);
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
            user.SetTwoFactorMode(tfmFido2);
        }
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        StartAndWait();
    }

    // A password sign-in from the address, with the passkey answer as the code.
    TCSDataPacket SignIn(std::string_view source, std::string_view user,
                         const std::string& code = {}) {
        test::TestClient client(port_, 5s, source);
        const std::string extra =
            code.empty() ? std::string() : "\"code\":" + nlohmann::json(code).dump();
        return client.Exchange(test::LoginRequest(rqLoginWindows, user, kPassword, extra));
    }
};

TEST_F(PasskeyProgram, SignInWithAPasskeyAsSecondFactor) {
    if (!test::WebAuthnBrowser::Available()) {
        CV_TOOL_MISSING("chromium and python3-websocket are needed");
    }
    StartServer();
    test::WebAuthnBrowser browser{std::string(kRpId)};

    // Registration: the options, the key's answer, and the sign-in passes.
    TCSDataPacket reply = SignIn("127.0.0.2", "alice");
    ASSERT_EQ(reply.dwResult, rcTwoFactorFido2Registration) << reply.GetText();
    const std::string options = reply.GetDataText();
    EXPECT_NE(options.find(R"("rp":{"id":"passkeys.test","name":"crvs://passkeys.test"})"),
              std::string::npos)
        << options;
    reply = SignIn("127.0.0.2", "alice", browser.Create(options));
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();

    // Sign-in: options for the registered key, then the assertion.
    reply = SignIn("127.0.0.2", "alice");
    ASSERT_EQ(reply.dwResult, rcTwoFactorFido2Assertion) << reply.GetText();
    std::string answer = browser.Get(reply.GetDataText());
    reply = SignIn("127.0.0.2", "alice", answer);
    EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
    // The same answer again is refused.
    reply = SignIn("127.0.0.2", "alice", answer);
    EXPECT_NE(reply.dwResult, rcOK);

    // An answer asked for from one address is no good from another.
    reply = SignIn("127.0.0.2", "alice");
    ASSERT_EQ(reply.dwResult, rcTwoFactorFido2Assertion);
    answer = browser.Get(reply.GetDataText());
    reply = SignIn("127.0.0.3", "alice", answer);
    EXPECT_NE(reply.dwResult, rcOK);
    EXPECT_EQ(reply.GetText(), "The passkey ceremony was started elsewhere.");

    // Alice's answer is no answer for Bob's sign-in.
    reply = SignIn("127.0.0.4", "bob");
    ASSERT_EQ(reply.dwResult, rcTwoFactorFido2Registration);
    reply = SignIn("127.0.0.4", "bob", browser.Create(reply.GetDataText()));
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    reply = SignIn("127.0.0.4", "bob");
    ASSERT_EQ(reply.dwResult, rcTwoFactorFido2Assertion);
    reply = SignIn("127.0.0.2", "alice");
    ASSERT_EQ(reply.dwResult, rcTwoFactorFido2Assertion);
    answer = browser.Get(reply.GetDataText());
    reply = SignIn("127.0.0.4", "bob", answer);
    EXPECT_NE(reply.dwResult, rcOK);
}

}  // namespace
}  // namespace cv::passkey_e2e_test
