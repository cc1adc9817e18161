// Single sign-on and the domain password check against a throwaway Kerberos
// realm whose KDC runs on loopback (tests/support/start-test-kdc.sh).

#include <gtest/gtest.h>

#include <memory>

#include "common/model/sspi_authenticator.h"
#include "common/model/users.h"
#include "common/wire/request_codes.h"
#include "platform/random.h"
#include "platform/syserror.h"
#include "server/core/windows_password.h"
#include "server/handlers/sso_login.h"
#include "server_handlers/sign_in_env.h"
#include "support/test_kdc.h"

namespace cv::sso_kdc_test {
namespace {

using test::Request;
using test::TestConnection;

// Runs SsoLogin and TcvNTLMAuthenticator against real Kerberos tickets from one KDC that the whole
// suite shares. Each test gets a fresh SignInEnv holding the account jsmith with the SAM name
// CORP\jsmith, and its own SsoLogin. In the sign-in tests a token from ClientToken goes to
// StartSspiLogin, the reply's lpData goes back through SetServerContext, and the next ClientToken
// feeds ContinueSspiLogin. That order matters, because the client builds its next token from the
// server's answer.
class KdcSignIn : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        kdc_ = std::make_unique<test::TestKdc>();
        // A user who signs in with a password (the script's user has a random key).
        password_ = "Pw-" + std::to_string(RandomUInt32());
        // The principal is added only to a realm that is up. Otherwise nothing is reported here,
        // and SetUp fails or skips each test.
        if (kdc_->Ready()) {
            kdc_->AddPasswordPrincipal("winuser", password_);
        }
    }
    static void TearDownTestSuite() { kdc_.reset(); }

    void SetUp() override {
        // Failure is looked at before Skip, so a broken KDC cannot pass as a skipped test. Both
        // macros return from SetUp and googletest then leaves the test body out, so no test meets
        // a null user_ or login_.
        if (!kdc_->Failure().empty()) {
            FAIL() << kdc_->Failure();
        }
        if (!kdc_->Skip().empty()) {
            GTEST_SKIP() << kdc_->Skip();
        }
        env_.Storage().UseSingleSignOn = true;
        TCRVUserObject& user = env_.AddUser("jsmith", amSingleSignOn);
        user.SetSam("CORP\\jsmith");
        user_ = env_.Storage().Users().FindByName("jsmith");
        login_ = std::make_unique<SsoLogin>(env_.SignIn());
    }

    // The client's first token for the server's service.
    static SecureBytes ClientToken(TSSPIAuthenticator& client) {
        MemoryStream token;
        client.GetClientContext(token);
        return SecureBytes(token.Bytes().begin(), token.Bytes().end());
    }

    static inline std::unique_ptr<test::TestKdc> kdc_;
    static inline std::string password_;
    test::SignInEnv env_;
    std::shared_ptr<TCRVUserObject> user_;
    // Declared after env_ and so destroyed before it, because it is built from env_.SignIn().
    std::unique_ptr<SsoLogin> login_;
};

TEST_F(KdcSignIn, TicketHolderSignsInThroughTheHandlers) {
    TSSPIAuthenticator client(1);
    client.SetTarget("HOST/localhost");
    TestConnection c;

    auto packet = Request(rqSspiLoginWindows, "", "", "jsmith");
    packet.lpData = ClientToken(client);
    ASSERT_TRUE(login_->StartSspiLogin(c.context, packet));
    auto reply = c.channel.LastReply();
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_EQ(c.context.Client(), nullptr);

    // Tokens go back and forth until the server reports the end.
    int continued = 0;
    // The bound of six keeps a stuck exchange from looping forever; the check for rcOK below then
    // fails. The final reply breaks out before the count, so an exchange that finishes on its
    // first continuing packet leaves continued at 0.
    for (int round = 0; round < 6; ++round) {
        MemoryStream serverToken{std::span<const std::uint8_t>(reply.lpData)};
        client.SetServerContext(serverToken);
        packet = Request(rqSspiContinueWindows, "{\"version\":\"18.0\"}", "", "");
        packet.lpData = ClientToken(client);
        login_->ContinueSspiLogin(c.context, packet);
        reply = c.channel.LastReply();
        if (reply.dwResult != rcSspiContinue) {
            break;
        }
        ++continued;
        EXPECT_EQ(c.context.Client(), nullptr);
    }
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_LE(continued, 4);
    EXPECT_EQ(c.Account(), user_);
    EXPECT_FALSE(c.channel.closed);
    EXPECT_EQ(user_->AuthType(), atIntegrated);
}

TEST_F(KdcSignIn, FirstTokenAloneBindsNothing) {
    TSSPIAuthenticator client(1);
    client.SetTarget("HOST/localhost");
    TestConnection c;
    auto packet = Request(rqSspiLoginWindows, "", "", "jsmith");
    packet.lpData = ClientToken(client);
    ASSERT_TRUE(login_->StartSspiLogin(c.context, packet));
    EXPECT_EQ(c.channel.LastReply().dwResult, rcOK);
    // Even though the server side may be finished after one Kerberos step, the
    // connection stays anonymous until the client continues.
    EXPECT_EQ(c.context.Client(), nullptr);
    EXPECT_FALSE(c.context.SignedIn());
    EXPECT_FALSE(user_->Connected());
}

TEST_F(KdcSignIn, AnotherUsersTicketIsRefused) {
    // The ticket is the same as in the first test, where it matched CORP\jsmith. Only the
    // account's SAM name moves to winuser, so the refusal comes from comparing the proven identity
    // with the account. That happens in the continuing step: the first one is still accepted.
    user_->SetSam("CORP\\winuser");
    TSSPIAuthenticator client(1);
    client.SetTarget("HOST/localhost");
    TestConnection c;
    auto packet = Request(rqSspiLoginWindows, "", "", "jsmith");
    packet.lpData = ClientToken(client);
    ASSERT_TRUE(login_->StartSspiLogin(c.context, packet));
    auto reply = c.channel.LastReply();
    MemoryStream serverToken{std::span<const std::uint8_t>(reply.lpData)};
    client.SetServerContext(serverToken);
    packet = Request(rqSspiContinueWindows, "", "", "");
    packet.lpData = ClientToken(client);
    EXPECT_FALSE(login_->ContinueSspiLogin(c.context, packet));
    reply = c.channel.LastReply();
    EXPECT_EQ(reply.dwResult, rcFailed);
    EXPECT_EQ(reply.GetText(), SysErrorMessage(1380));
    EXPECT_EQ(c.context.Client(), nullptr);
    EXPECT_TRUE(c.channel.closed);
}

TEST_F(KdcSignIn, DomainPasswordCheck) {
    TcvNTLMAuthenticator checker(1);
    checker.SetTarget("HOST/localhost");
    std::string error;
    // Three spellings of one principal must be accepted: the bare name, the name with its domain
    // as a separate argument, and name@realm.
    EXPECT_TRUE(checker.checkWindowsAccount("", "winuser", password_, &error)) << error;
    EXPECT_TRUE(checker.checkWindowsAccount("CORP", "winuser", password_, &error)) << error;
    EXPECT_TRUE(checker.checkWindowsAccount("", "winuser@corp.test", password_, &error)) << error;
    EXPECT_FALSE(checker.checkWindowsAccount("", "winuser", password_ + "x", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(checker.checkWindowsAccount("", "nosuchuser", password_, &error));
    EXPECT_FALSE(checker.checkWindowsAccount("", "winuser", "", &error));
    EXPECT_EQ(error, SysErrorMessage(1326));
    // A name is one component: it cannot reach the service's principal.
    EXPECT_FALSE(checker.checkWindowsAccount("", "HOST/localhost", password_, &error));

    // Any key of the keytab verifies when no target is set.
    TcvNTLMAuthenticator anyKey(2);
    EXPECT_TRUE(anyKey.checkWindowsAccount("", "winuser", password_, &error)) << error;
    // Without a key for the ticket, no answer is trusted.
    TcvNTLMAuthenticator noKeytab(1);
    // The password is the one anyKey has just accepted, so the missing key file alone turns the
    // answer to false.
    noKeytab.SetKeytab(kdc_->Folder() / "missing.keytab");
    EXPECT_FALSE(noKeytab.checkWindowsAccount("", "winuser", password_, &error));

    // The constructor itself rejects 3, while 1 and 2 are accepted above.
    EXPECT_THROW(TcvNTLMAuthenticator(3), EOSError);
}

}  // namespace
}  // namespace cv::sso_kdc_test
