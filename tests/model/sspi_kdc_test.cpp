// Real single sign-on exchanges against a throwaway Kerberos realm whose KDC
// runs on loopback (started by tests/support/start-test-kdc.sh).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/model/sspi_authenticator.h"
#include "platform/stream.h"
#include "support/test_kdc.h"

namespace cv::sspi_kdc_test {
namespace {

class KdcExchange : public ::testing::Test {
  protected:
    // One KDC serves the whole suite, as this runs once before the first test. Startup problems
    // are not raised here but read from the object in SetUp.
    static void SetUpTestSuite() { kdc_ = std::make_unique<test::TestKdc>(); }
    static void TearDownTestSuite() { kdc_.reset(); }

    void SetUp() override {
        // A failure is looked at before a skip reason, so a broken KDC is not hidden as a skipped
        // test. Either outcome in SetUp keeps the test body from running.
        if (!kdc_->Failure().empty()) {
            FAIL() << kdc_->Failure();
        }
        if (!kdc_->Skip().empty()) {
            GTEST_SKIP() << kdc_->Skip();
        }
    }

    // Passes tokens the way sign-in requests and replies carry them, until
    // both sides are finished.
    static void Exchange(TSSPIAuthenticator& client, TSSPIAuthenticator& server) {
        // The limit stops two sides that never finish from looping forever. Both sides are checked
        // only after a full round, since one may finish a token earlier than the other.
        for (int round = 0; round < 6; ++round) {
            MemoryStream request;
            client.GetClientContext(request);
            // Tokens are read from the stream's current position, so without rewinding the
            // receiver would see an empty token.
            request.SetPosition(0);
            server.SetClientContext(request);
            MemoryStream reply;
            server.GetServerContext(reply);
            reply.SetPosition(0);
            client.SetServerContext(reply);
            if (client.IsDone() && server.IsDone()) {
                return;
            }
        }
        // Leaves only this helper; the calling test goes on to its own checks.
        FAIL() << "the exchange did not finish";
    }

    // Held by pointer so that the KDC starts with the suite and not during static initialization.
    static inline std::unique_ptr<test::TestKdc> kdc_;
};

TEST_F(KdcExchange, NegotiateNamesTheUser) {
    TSSPIAuthenticator client(1, SystemGssLayer());
    client.SetTarget("HOST/localhost");
    TSSPIAuthenticator server(1, SystemGssLayer());
    Exchange(client, server);

    EXPECT_TRUE(server.CheckUserPrincipalName("jsmith@corp.test"));
    EXPECT_TRUE(server.CheckUserNameSam("CORP\\jsmith"));
    EXPECT_TRUE(server.CheckUserName("JSmith"));
    EXPECT_FALSE(server.CheckUserNameSam("CORP\\admin"));
    EXPECT_EQ(server.LastError(),
              "Client Logon Name: \"CORP\\admin\"; Impersonated sAMAccountName: \"CORP\\jsmith\"");
    EXPECT_FALSE(server.CheckUserPrincipalName("jsmith@OTHER.TEST"));
    EXPECT_EQ(server.LastError(),
              "Client UPN: \"jsmith@OTHER.TEST\"; Impersonated UPN: \"jsmith@CORP.TEST\"");
}

// The setting changes only the SAM domain, from CORP to ACME; the principal name keeps the real
// realm.
TEST_F(KdcExchange, KerberosWithRealmDomain) {
    TSSPIAuthenticator client(2, SystemGssLayer());
    client.SetTarget("HOST/localhost");
    TSSPIAuthenticator server(2, SystemGssLayer());
    server.SetRealmDomains({{"CORP.TEST", "ACME"}});
    Exchange(client, server);
    EXPECT_TRUE(server.CheckUserNameSam("acme\\jsmith"));
    EXPECT_TRUE(server.CheckUserPrincipalName("jsmith@CORP.TEST"));
}

// The client asks the KDC for a ticket in its first step, so the error appears before any server
// is involved.
TEST_F(KdcExchange, UnknownServiceFailsOnTheClient) {
    TSSPIAuthenticator client(1, SystemGssLayer());
    client.SetTarget("HOST/nosuchhost");
    MemoryStream request;
    try {
        client.GetClientContext(request);
        FAIL() << "no exception";
    } catch (const EGSSError& e) {
        EXPECT_NE(std::string(e.what()).find("not found in Kerberos database"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(request.Size(), 0);
    EXPECT_FALSE(client.IsDone());
}

TEST_F(KdcExchange, DamagedTokenIsRefused) {
    TSSPIAuthenticator client(2, SystemGssLayer());
    client.SetTarget("HOST/localhost");
    TSSPIAuthenticator server(2, SystemGssLayer());
    MemoryStream request;
    client.GetClientContext(request);
    // Guards the index below: with more than 40 bytes, size minus 20 cannot wrap around and lies
    // well inside the token.
    ASSERT_GT(request.Size(), 40);
    // XOR with a nonzero value is certain to change the byte, and one changed byte is enough to
    // break the integrity check of the encrypted part.
    request.Bytes()[request.Bytes().size() - 20] ^= 0x5A;  // inside the encrypted authenticator
    request.SetPosition(0);
    server.SetClientContext(request);
    MemoryStream reply;
    EXPECT_THROW(server.GetServerContext(reply), EGSSError);
    EXPECT_FALSE(server.IsDone());
    // The token did come from jsmith, but a refused exchange must not confirm any name.
    EXPECT_FALSE(server.CheckUserName("jsmith"));
    EXPECT_FALSE(server.CheckUserPrincipalName("jsmith@CORP.TEST"));
}

}  // namespace
}  // namespace cv::sspi_kdc_test
