// Single sign-on and the domain password check against a throwaway Kerberos
// realm whose KDC runs on loopback (tests/model/start-test-kdc.sh).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/model/sspi_authenticator.h"
#include "common/model/users.h"
#include "common/passfile/request_codes.h"
#include "platform/random.h"
#include "platform/syserror.h"
#include "server/core/sso_login.h"
#include "server/core/windows_password.h"
#include "server_core/sign_in_env.h"

namespace cv {
namespace {

namespace fs = std::filesystem;
using test::ReadTextFile;
using test::Request;
using test::TestConnection;

// Reads the state letter from /proc. The command name stands in parentheses and may itself contain
// ')' or blanks, so the last ')' is the anchor: in "4711 (krb5kdc) S 1" the letter is two places
// after it. A zombie ('Z') has ended but keeps its entry until its parent reaps it, so it counts
// as not running; an empty text does too.
bool Running(int pid) {
    const std::string stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' &&
           stat[end + 2] != 'X';
}

// Returns the command's exit code, or -1 when the shell could not be started or was ended by a
// signal, so that no such case looks like success.
int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The realm is built once for the suite, as starting a KDC for each test would be slow. Setup
// leaves its verdict in failure_ or skip_, and SetUp turns that into a failure or a skip of the
// single test.
class KdcSignIn : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char folder[] = "/tmp/cv_sso_kdc_XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            failure_ = "no temporary folder";
            return;
        }
        dir_ = folder;
        const fs::path script = fs::path(CV_TEST_DATA).parent_path() / "model/start-test-kdc.sh";
        const int code = Shell("'" + script.string() + "' '" + dir_.string() + "' >'" +
                               (dir_ / "start.out").string() + "' 2>&1");
        // Exit code 77 is the common convention for a skipped test: the machine cannot run a KDC,
        // which is not a fault of the code under test.
        if (code == 77) {
            skip_ = "the test KDC cannot be started here: " + ReadTextFile(dir_ / "start.out");
            return;
        }
        if (code != 0) {
            failure_ = "setting up the test realm failed: " + ReadTextFile(dir_ / "start.out") +
                       ReadTextFile(dir_ / "setup.log");
            return;
        }
        // atoi gives 0 for a text without a number, and TearDownTestSuite signals only a pid above
        // 0. This matters because kill with pid 0 would reach the whole process group of the test.
        kdcPid_ = std::atoi(ReadTextFile(dir_ / "krb5kdc.pid").c_str());
        // A user who signs in with a password (the script's user has a random key).
        password_ = "Pw-" + std::to_string(RandomUInt32());
        // The variables are set for this one command; the test process gets its own further down.
        const std::string env = "KRB5_CONFIG='" + (dir_ / "krb5.conf").string() +
                                "' KRB5_KDC_PROFILE='" + (dir_ / "kdc.conf").string() + "' ";
        if (Shell(env + "PATH=$PATH:/usr/sbin:/sbin kadmin.local -r CORP.TEST -q 'addprinc -pw " +
                  password_ + " winuser' >>'" + (dir_ / "setup.log").string() + "' 2>&1") != 0) {
            failure_ = "adding the password user failed: " + ReadTextFile(dir_ / "setup.log");
            return;
        }
        // Client and server sides both run in this process, so one environment serves them: the
        // ticket cache for the client, the keytab and the replay cache for the server. They are
        // set before a test creates an authenticator.
        setenv("KRB5_CONFIG", (dir_ / "krb5.conf").c_str(), 1);
        setenv("KRB5CCNAME", ("FILE:" + (dir_ / "ccache").string()).c_str(), 1);
        setenv("KRB5_KTNAME", ("FILE:" + (dir_ / "service.keytab").string()).c_str(), 1);
        setenv("KRB5RCACHEDIR", dir_.c_str(), 1);
    }

    static void TearDownTestSuite() {
        if (kdcPid_ > 0) {
            kill(kdcPid_, SIGTERM);
            // Waits up to 3 seconds (150 times 20 ms) for an orderly end before SIGKILL.
            for (int i = 0; i < 150 && Running(kdcPid_); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (Running(kdcPid_)) {
                kill(kdcPid_, SIGKILL);
            }
            kdcPid_ = 0;
        }
        for (const char* name : {"KRB5_CONFIG", "KRB5CCNAME", "KRB5_KTNAME", "KRB5RCACHEDIR"}) {
            unsetenv(name);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void SetUp() override {
        // FAIL and GTEST_SKIP return from SetUp, and googletest then leaves out the test body, so
        // login_ is not used unset.
        if (!failure_.empty()) {
            FAIL() << failure_;
        }
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
        env_.Storage().UseSingleSignOn = true;
        TCRVUserObject& user = env_.AddUser("jsmith", amSingleSignOn);
        user.SetSam("CORP\\jsmith");
        user_ = env_.Storage().Users().FindByName("jsmith");
        login_ = std::make_unique<SsoLogin>(env_.SignIn());
    }

    // The client's first token for the server's service.
    static SecureBytes ClientToken(TSSPIAuthenticator& client) {
        // Each call writes the client's next token: the first one at the start, and the answer to
        // the server's token once SetServerContext has been given it.
        MemoryStream token;
        client.GetClientContext(token);
        return SecureBytes(token.Bytes().begin(), token.Bytes().end());
    }

    static inline fs::path dir_;
    static inline int kdcPid_ = 0;
    static inline std::string skip_;
    static inline std::string failure_;
    static inline std::string password_;
    test::SignInEnv env_;
    std::shared_ptr<TCRVUserObject> user_;
    std::unique_ptr<SsoLogin> login_;
};

// Plays the client's half of the exchange by hand: a start request with the first token, then
// continue requests until the server answers something other than rcSspiContinue. The account may
// be bound only with that final rcOK.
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
    // The bound keeps a server that never finishes from hanging the test; the last reply would
    // then still be rcSspiContinue and fail the check after the loop.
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
    // The ticket in the cache still belongs to jsmith, but the account named jsmith now expects
    // winuser. The start request is accepted all the same; the mismatch is refused on the continue
    // request, which also closes the connection.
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
    // The same user in three spellings: without a domain, with the short domain name, and as a
    // name with the realm after '@'.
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
    // The password is the right one, so the refusal can come only from the missing key.
    noKeytab.SetKeytab(dir_ / "missing.keytab");
    EXPECT_FALSE(noKeytab.checkWindowsAccount("", "winuser", password_, &error));

    // Of the values tried here the constructor takes 1 and 2; 3 is refused when constructing, not
    // at the first check.
    EXPECT_THROW(TcvNTLMAuthenticator(3), EOSError);
}

}  // namespace
}  // namespace cv
