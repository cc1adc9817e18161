// Real single sign-on exchanges against a throwaway Kerberos realm whose KDC
// runs on loopback (started by start-test-kdc.sh beside this file).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/model/sspi_authenticator.h"
#include "platform/stream.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a process still runs; an ended one may linger as a zombie until
// whoever adopted it reaps it.
bool Running(int pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' &&
           stat[end + 2] != 'X';
}

class KdcExchange : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/cv_kdc_XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            failure_ = "no temporary folder";
            return;
        }
        dir_ = folder;
        const fs::path script = fs::path(CV_TEST_DATA).parent_path() / "model/start-test-kdc.sh";
        const std::string command = "'" + script.string() + "' '" + dir_.string() + "' >'" +
                                    (dir_ / "start.out").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const std::string output = ReadFile(dir_ / "start.out");
        if (code == 77) {
            skip_ = "the test KDC cannot be started here: " + output;
            return;
        }
        if (code != 0) {
            failure_ = "setting up the test realm failed (" + std::to_string(code) +
                       "): " + output + ReadFile(dir_ / "setup.log");
            return;
        }
        kdcPid_ = std::atoi(ReadFile(dir_ / "krb5kdc.pid").c_str());
        setenv("KRB5_CONFIG", (dir_ / "krb5.conf").c_str(), 1);
        setenv("KRB5CCNAME", ("FILE:" + (dir_ / "ccache").string()).c_str(), 1);
        setenv("KRB5_KTNAME", ("FILE:" + (dir_ / "service.keytab").string()).c_str(), 1);
        setenv("KRB5RCACHEDIR", dir_.c_str(), 1);
    }

    static void TearDownTestSuite() {
        if (kdcPid_ > 0) {
            kill(kdcPid_, SIGTERM);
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
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }

    void SetUp() override {
        if (!failure_.empty()) {
            FAIL() << failure_;
        }
        if (!skip_.empty()) {
            GTEST_SKIP() << skip_;
        }
    }

    // Passes tokens the way sign-in requests and replies carry them, until
    // both sides are finished.
    static void Exchange(TSSPIAuthenticator& client, TSSPIAuthenticator& server) {
        for (int round = 0; round < 6; ++round) {
            MemoryStream request;
            client.GetClientContext(request);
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
        FAIL() << "the exchange did not finish";
    }

    static inline fs::path dir_;
    static inline int kdcPid_ = 0;
    static inline std::string skip_;
    static inline std::string failure_;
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

TEST_F(KdcExchange, KerberosWithRealmDomain) {
    TSSPIAuthenticator client(2, SystemGssLayer());
    client.SetTarget("HOST/localhost");
    TSSPIAuthenticator server(2, SystemGssLayer());
    server.SetRealmDomains({{"CORP.TEST", "ACME"}});
    Exchange(client, server);
    EXPECT_TRUE(server.CheckUserNameSam("acme\\jsmith"));
    EXPECT_TRUE(server.CheckUserPrincipalName("jsmith@CORP.TEST"));
}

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
    ASSERT_GT(request.Size(), 40);
    request.Bytes()[request.Bytes().size() - 20] ^= 0x5A;  // inside the encrypted authenticator
    request.SetPosition(0);
    server.SetClientContext(request);
    MemoryStream reply;
    EXPECT_THROW(server.GetServerContext(reply), EGSSError);
    EXPECT_FALSE(server.IsDone());
    EXPECT_FALSE(server.CheckUserName("jsmith"));
    EXPECT_FALSE(server.CheckUserPrincipalName("jsmith@CORP.TEST"));
}

}  // namespace
}  // namespace cv
