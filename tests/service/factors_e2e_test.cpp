// The second factor, single sign-on and the domain password check against the
// running program: accounts are written into its settings storage before it
// starts; the mail goes to a local SMTP sink and tickets come from a
// throwaway KDC on loopback.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "common/model/server_settings_storage.h"
#include "common/model/sspi_authenticator.h"
#include "common/wire/request_codes.h"
#include "platform/datetime.h"
#include "platform/random.h"
#include "platform/stream.h"
#include "service/service_program.h"
#include "support/smtp_sink.h"
#include "support/test_client.h"
#include "support/test_kdc.h"

namespace cv::factors_e2e_test {
namespace {

constexpr std::string_view kPassword = "Correct horse 7";
// Base32 text, the form in which Totp hands a secret to oathtool. It is stored for the accounts
// that count as already enrolled.
constexpr std::string_view kSecret = "JBFHX9CSUMMI2IFV";
// This token and the next are stored for the same account and differ for the server in their age
// alone.
constexpr std::string_view kFreshToken = "fresh-device-token-0001";
constexpr std::string_view kStaleToken = "stale-device-token-0002";

// The output of a command, without its trailing line break.
std::string Output(const std::string& command) {
    // The pipe is closed when the function ends. If it cannot be opened the loop is skipped and
    // the result is empty; the command's exit status is not looked at, so a failed command shows
    // up as a missing or wrong value in the caller.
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

// Computes a code with oathtool, which must be installed. The time may be a phrase with spaces,
// such as now + 2 hours, and is therefore quoted; the secret is not, so it has to be free of shell
// characters.
std::string Totp(std::string_view secret, std::string_view when = "now") {
    return Output("oathtool --totp -b -N '" + std::string(when) + "' " + std::string(secret));
}

// There is no common SetUp: each test calls StartServer with its own settings and accounts, and
// nothing can connect before that.
class FactorsProgram : public ServiceProgram {
  protected:
    using Setup = std::function<void(TCRVServerSettingsStorage&)>;

    // Runs the setup at once on a local storage, saves it and only then starts the program. The
    // callback is not kept, so it may capture the test's locals by reference.
    void StartServer(std::string_view extraSettings, const Setup& setup) {
        PrepareBase(extraSettings);
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        setup(storage);
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        StartAndWait();
    }

    // Every account gets the hash of kPassword, even those whose mode relies on the domain.
    static TCRVUserObject& Add(TCRVServerSettingsStorage& storage, const char* name,
                               std::uint32_t authMode) {
        TCRVUserObject& user = storage.Users().Add();
        user.SetName(name);
        user.SetPassHash(PassHashOf(kPassword));
        user.SetAuthMode(authMode);
        return user;
    }

    std::unique_ptr<test::TestClient> Connect(std::string_view source = {}) {
        return std::make_unique<test::TestClient>(port_, 5s, source);
    }

    // A password sign-in from the address with the extra members of the JSON.
    TCSDataPacket SignIn(std::string_view source, std::string_view user, std::string_view password,
                         std::string_view json = {}) {
        // The client is a temporary, so its connection ends with this reply; a test that goes on
        // using the session has to hold a client from Connect. The JSON is passed as bare members
        // without braces, for example "code":"123456".
        return Connect(source)->Exchange(test::LoginRequest(rqLoginWindows, user, password, json));
    }

    // An error reply counts as success here: the accounts tested have no server role, so being
    // refused the options still shows that the session is served. Any other result, or an
    // exception from the connection, counts as no session.
    static bool SessionAnswers(test::TestClient& client) {
        try {
            const TCSDataPacket reply = client.Request(rqGetServerOptions, "");
            return reply.dwResult == rcError;
        } catch (const std::exception&) {
            return false;
        }
    }
};

TEST_F(FactorsProgram, SecondFactorOverTheWire) {
    // Created before the server starts, since the setup needs its port.
    test::SmtpSink sink;
    StartServer("UserFailedLogins=3\nIpLoginAttempts=2\n", [&](TCRVServerSettingsStorage& s) {
        s.TwoFactorTokenExpiry = 1;
        s.SMTPSettings().SetSMTPServer("127.0.0.1");
        s.SMTPSettings().SetSMTPPort(sink.Port());
        s.SMTPSettings().SetSenderEMail("server@corp.example");
        // This account has the mode but no secret, so its first sign-in leads to enrolment; the
        // three below have an activated secret and are asked for a code.
        Add(s, "totp", amPassword).SetTwoFactorMode(tfmTotp);
        for (const char* name : {"wrongcode", "trusted", "console"}) {
            TCRVUserObject& user = Add(s, name, amPassword);
            user.SetTwoFactorMode(tfmTotp);
            user.SetTwoFactorSecret(kSecret);
            user.SetTwoFactorSecretActivated(true);
        }
        s.Users().FindByName("console")->SetServerRoles(srServerAdmin);
        TCRVUserObject& trusted = *s.Users().FindByName("trusted");
        trusted.TwoFactorTokens().AddToken(kFreshToken, "laptop");
        // Times count in days, so 2.0 / 24 is two hours. That is past the expiry set above, while
        // the token added just before is still new.
        trusted.TwoFactorTokens().AddToken(kStaleToken, "old phone")->SetCreated(Now() - 2.0 / 24);
        TCRVUserObject& mailer = Add(s, "mailer", amPassword);
        mailer.SetTwoFactorMode(tfmEmail);
        mailer.SetEmail("mailer@corp.example");
    });

    // Enrolment: the image and the secret, then a code of the authenticator,
    // asking to trust the device; the device's token then stands in for a code.
    TCSDataPacket reply = SignIn("127.0.0.2", "totp", kPassword);
    ASSERT_EQ(reply.dwResult, rcTwoFactorNotActivated) << reply.GetText();
    EXPECT_EQ(reply.GetText(), "Activate 2FA");
    // A PNG file starts with a signature of eight bytes, so the data must be longer than that; the
    // check also makes it valid to read the first four bytes below.
    ASSERT_GT(reply.dwDataSize(), 8u);
    EXPECT_EQ(std::string(reply.lpData.begin(), reply.lpData.begin() + 4), "\x89PNG");
    const std::string secret = reply.GetData2Text();
    ASSERT_FALSE(secret.empty());
    // The device token is chosen by the client and sent along with the code. Once the code is
    // accepted with trust set, the next sign-in gives the token alone.
    reply = SignIn("127.0.0.2", "totp", kPassword,
                   R"("code":")" + Totp(secret) +
                       R"(","trust":"true","description":"e2e","token":"device-token-for-totp")");
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    reply = SignIn("127.0.0.2", "totp", kPassword, R"("token":"device-token-for-totp")");
    EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();

    // Wrong codes count for the address (blocked after two) and for the
    // account (disabled at the third, from another address).
    const std::string wrong = R"("code":")" + Totp(kSecret, "now + 2 hours") + R"(")";
    // The code belongs to a time two hours ahead, so it has the right form but does not match. Two
    // tries reach IpLoginAttempts for this address, yet leave the account one short of its limit.
    for (int attempt = 0; attempt < 2; ++attempt) {
        reply = SignIn("127.0.0.30", "wrongcode", kPassword, wrong);
        EXPECT_EQ(reply.dwResult, rcTwoFactorBadCode);
        EXPECT_EQ(reply.GetText(), "Invalid authentication code.");
        EXPECT_EQ(reply.GetDataText(), "-1");
    }
    {
        auto blocked = Connect("127.0.0.30");
        // Nothing has been sent on this connection: the refusal comes on connecting, and the
        // server then closes it.
        const auto refusal = blocked->Receive();
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->dwResult, rcError);
        EXPECT_TRUE(blocked->ClosedByServer());
    }
    // The first address is blocked, so the third try needs another one. The account's count goes
    // on across addresses: two and one make the three of UserFailedLogins.
    reply = SignIn("127.0.0.31", "wrongcode", kPassword, wrong);
    EXPECT_EQ(reply.dwResult, rcFailed);
    EXPECT_EQ(reply.GetText(), "User made 3 failed attempts to login and has been disabled.");

    // A trusted device's token until it expires.
    reply = SignIn("127.0.0.4", "trusted", kPassword,
                   R"("token":")" + std::string(kFreshToken) + R"(")");
    EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
    reply = SignIn("127.0.0.4", "trusted", kPassword,
                   R"("token":")" + std::string(kStaleToken) + R"(")");
    // The result is the same as for a wrong code, but the text asks for one: an expired token is
    // treated as if no code had been given.
    EXPECT_EQ(reply.dwResult, rcTwoFactorBadCode);
    EXPECT_EQ(reply.GetText(), "Please enter the verification code from your Authenticator app.");

    // The Server Manager on this machine is asked too unless the settings
    // exempt it.
    {
        auto local = Connect();
        TCSDataPacket request;
        request.dwRequestType = rqLoginServerManager;
        // The JSON is left empty, so neither a code nor a device token is offered.
        request.SetText("{}");
        request.SetDataText("console");
        request.SetData2Text(kPassword);
        EXPECT_EQ(local->Exchange(request).dwResult, rcTwoFactorBadCode);
    }

    // An e-mailed code.
    reply = SignIn("127.0.0.5", "mailer", kPassword);
    // This first sign-in carries no code; it is what makes the server send the mail.
    ASSERT_EQ(reply.dwResult, rcTwoFactorBadCode) << reply.GetText();
    EXPECT_EQ(reply.GetText().rfind("Please enter the verification code that was sent", 0), 0u);
    const auto messages = sink.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    const std::string body = messages[0].value("body", "");
    std::smatch code;
    // The match refers into body, so body has to stay in place until the code has been read from
    // it.
    ASSERT_TRUE(std::regex_search(body, code, std::regex(R"(authentication: (\d{6}))"))) << body;
    // Built by hand on a client that is kept, because SignIn would drop the connection before the
    // session could be tried.
    auto client = Connect("127.0.0.5");
    TCSDataPacket request;
    request.dwRequestType = rqLoginWindows;
    request.SetText(R"({"version":"18.0.1","code":")" + code[1].str() + R"("})");
    request.SetDataText("mailer");
    request.SetData2Text(kPassword);
    reply = client->Exchange(request);
    EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_TRUE(SessionAnswers(*client));
}

// Takes the client's next token and copies it out of the local stream. It is called once for each
// message sent, after the server's last token has been handed in.
SecureBytes ClientToken(TSSPIAuthenticator& client) {
    MemoryStream token;
    client.GetClientContext(token);
    return SecureBytes(token.Bytes().begin(), token.Bytes().end());
}

TEST_F(FactorsProgram, DomainSignInOverTheWire) {
    test::TestKdc realm;
    ASSERT_TRUE(realm.Failure().empty()) << realm.Failure();
    // A realm that cannot run here skips the test, whereas a failure while setting it up has
    // already failed it above.
    if (!realm.Skip().empty()) {
        GTEST_SKIP() << realm.Skip();
    }
    // The script's users have random keys; this one signs in with a password.
    const std::string password = "Pw-" + std::to_string(RandomUInt32());
    ASSERT_TRUE(realm.AddPasswordPrincipal("winuser", password)) << realm.Failure();
    // The clients below ask for a ticket for this same target; with another name the ticket would
    // not be for this server.
    StartServer("SSPITarget=HOST/localhost\n", [](TCRVServerSettingsStorage& s) {
        s.UseSingleSignOn = true;
        Add(s, "jsmith", amSingleSignOn).SetSam("CORP\\jsmith");
        // The stored hash is that of kPassword, while the domain knows a different, random
        // password. A sign-in with the latter can therefore succeed only through the domain.
        Add(s, "winuser", amWindows);
    });

    // A ticket holder: 49 while the exchange goes on, 0 at its end.
    {
        TSSPIAuthenticator sspi(1);
        sspi.SetTarget("HOST/localhost");
        auto client = Connect("127.0.0.2");
        TCSDataPacket request;
        request.dwRequestType = rqSspiLoginWindows;
        request.SetData2Text("jsmith");
        request.lpData = ClientToken(sspi);
        TCSDataPacket reply = client->Exchange(request);
        // At this point the result says only that the exchange has begun; the reply's data holds
        // the server's token for the first round.
        ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
        // The bound keeps a faulty exchange from running forever. If the server still wants to
        // continue after six rounds, the check behind the loop fails.
        for (int round = 0; round < 6; ++round) {
            MemoryStream serverToken{std::span<const std::uint8_t>(reply.lpData)};
            sspi.SetServerContext(serverToken);
            // A new packet, so that the user name of the first request is not sent again.
            request = TCSDataPacket();
            request.dwRequestType = rqSspiContinueWindows;
            request.SetText(R"({"version":"18.0.1"})");
            request.lpData = ClientToken(sspi);
            reply = client->Exchange(request);
            if (reply.dwResult != rcSspiContinue) {
                break;
            }
        }
        ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
        EXPECT_TRUE(SessionAnswers(*client));
    }
    // A first token alone signs nobody in.
    {
        TSSPIAuthenticator sspi(1);
        sspi.SetTarget("HOST/localhost");
        auto client = Connect("127.0.0.3");
        TCSDataPacket request;
        request.dwRequestType = rqSspiLoginWindows;
        request.SetData2Text("jsmith");
        request.lpData = ClientToken(sspi);
        ASSERT_EQ(client->Exchange(request).dwResult, rcOK);
        // The request is sent in the middle of the exchange, where a continuation is due; the
        // server refuses it and drops the connection.
        const TCSDataPacket refused = client->Request(rqGetAllInfo, "");
        EXPECT_EQ(refused.dwResult, rcFailed);
        EXPECT_EQ(refused.GetText(), "A network error occurred. Please reconnect and try again.");
        EXPECT_TRUE(client->ClosedByServer());
    }
    // The domain checks the password of a Windows-password account.
    EXPECT_EQ(SignIn("127.0.0.4", "winuser", password).dwResult, rcOK);
    // One added character is enough to show that the domain's answer decides and not just the
    // existence of the account.
    const TCSDataPacket wrong = SignIn("127.0.0.5", "winuser", password + "x");
    EXPECT_EQ(wrong.dwResult, rcFailed);
    EXPECT_EQ(wrong.GetText(), "The user name or password is incorrect.");
}

}  // namespace
}  // namespace cv::factors_e2e_test
