// The certificate wizard's requests against the running program: it makes an
// authority and a server certificate, the options request installs them,
// and after a restart the listener presents a certificate that openssl
// accepts under the new authority.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/model/server_options_document.h"
#include "common/wire/request_codes.h"
#include "service/service_program.h"
#include "support/required_tool.h"
#include "support/test_client.h"

namespace cv::certificates_e2e_test {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kAdminPassword = "Adm1n-Cert-Pass-31";

class CertificateProgram : public ServiceProgram {
  protected:
    void SetUp() override {
        // The shell returns zero only when openssl can be found and run; the test needs it to
        // judge the certificates from outside the program.
        if (std::system("openssl version >/dev/null 2>&1") != 0) {
            CV_TOOL_MISSING("openssl is not installed");
        }
    }

    // A Server Manager session of the built-in administrator; key
    // generation may take long under the sanitizers.
    std::unique_ptr<test::TestClient> SignInAdmin() {
        auto client = std::make_unique<test::TestClient>(port_, 120s);
        const TCSDataPacket reply =
            client->Exchange(test::LoginRequest(rqLoginServerManager, "admin", kAdminPassword));
        // A refused sign-in is recorded as a failure but the client is still returned, as a fatal
        // assertion cannot be used in a function that returns a value.
        EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
        return client;
    }

    // Returns a null Json when the request fails or its reply has no data. Callers check
    // is_object() before reading fields from it.
    static Json Ask(test::TestClient& client, std::uint32_t code, const std::string& data) {
        const TCSDataPacket reply = client.Request(code, "", data);
        EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
        return reply.dwResult == rcOK && !reply.GetDataText().empty()
                   ? Json::parse(reply.GetDataText())
                   : Json();
    }
};

TEST_F(CertificateProgram, MadeCertificatesServeAfterARestart) {
    PrepareBase(std::string("InitialAdminPassword=") + std::string(kAdminPassword) + "\n");
    StartAndWait("events.jsonl");
    // The process just started is the last in running_; its id is kept to stop exactly this one
    // before the second start.
    pid_t first = running_.back();
    std::string caCert;
    std::string serverCert;
    {
        auto admin = SignInAdmin();
        const Json ca = Ask(*admin, rqCreateCACertificate,
                            Json{{"CA", {{"C", "DE"}, {"CN", "E2E Root"}}}}.dump());
        ASSERT_TRUE(ca.is_object());
        // "public" and "private" hold file paths, not certificate text: they are passed to openssl
        // and stored in the options as file names.
        caCert = ca["public"].get<std::string>();
        // The authority's two paths go back to the server in the request, which is how it knows
        // what to sign with.
        const Json server = Ask(*admin, rqCreateServerCertificate,
                                Json{{"CA", {{"private", ca["private"]}, {"public", ca["public"]}}},
                                     {"SERVER", {{"CN", "localhost"}}},
                                     {"Domains", Json::array({"localhost"})},
                                     {"Addresses", Json::array({"127.0.0.1"})}}
                                    .dump());
        ASSERT_TRUE(server.is_object());
        serverCert = server["public"].get<std::string>();

        ServerOptionValues options;
        options.SSLCertFile = serverCert;
        options.SSLKeyFile = server["private"].get<std::string>();
        const TCSDataPacket installed =
            admin->Request(rqSetServerOptions, "", GenerateSSLOptions(options));
        ASSERT_EQ(installed.dwResult, rcOK) << installed.GetText();
    }
    // Checks the chain on the files alone, so a bad certificate is told apart from a listener that
    // serves the wrong one.
    const std::string verify =
        "openssl verify -CAfile " + caCert + " " + serverCert + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(verify.c_str()), 0);

    ::kill(first, SIGTERM);
    ASSERT_EQ(WaitForExit(first, 60s), 0);
    // A second event file keeps the wait from being satisfied by the first run's start.
    StartAndWait("events-restart.jsonl");

    // With -verify_return_error a failed verification ends the handshake and gives a nonzero exit
    // code. The empty input makes s_client quit once connected instead of waiting for typing.
    const std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                                " -tls1_3 -verify_return_error -CAfile " + caCert +
                                " </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(connect.c_str()), 0);
    // And the old authority is no longer what the listener presents.
    const std::string old = "openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                            " -tls1_3 -verify_return_error -CAfile " +
                            test::SharedCertificates().CACert().string() +
                            " </dev/null >/dev/null 2>&1";
    // The same command has just succeeded with the new authority, so a failure here comes from the
    // authority and not from an unreachable port.
    EXPECT_NE(std::system(old.c_str()), 0);
}

}  // namespace
}  // namespace cv::certificates_e2e_test
