// The program on a fresh base folder, as an installation starts it: the REST
// port's TLS versions and the certificate and authority it makes, as
// OpenSSL's own tools see them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/host_info.h"
#include "service_program.h"
#include "support/https_tools.h"

namespace cv::default_tls_e2e_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kLinkName = "links.corvane.test";

class DefaultTls : public ServiceProgram {
  protected:
    // Only the ports (free ones) and the name links use are set; the
    // program makes its certificate and authority itself.
    void SetUp() override {
        CV_REQUIRE_TOOL("openssl");
        port_ = FreePort();
        do {
            restPort_ = FreePort();
        } while (restPort_ == port_);
        std::ofstream(folder_ / "rozazava.ini")
            << "[Settings]\nPortNumber=" << port_ << "\nPortSrvMan=" << port_
            << "\nIPv=1\nPortREST=" << restPort_ << "\nServerName=" << kLinkName << "\n";
        StartAndWait("events.jsonl", 180s);
    }

    test::ToolResult Connect(std::vector<std::string> more) {
        std::vector<std::string> args{"openssl", "s_client", "-connect",
                                      "127.0.0.1:" + std::to_string(restPort_)};
        args.insert(args.end(), more.begin(), more.end());
        return test::RunTool(args, true);
    }

    std::string Extension(const fs::path& file, const char* name) {
        return test::RunTool({"openssl", "x509", "-in", file.string(), "-noout", "-ext", name},
                             true)
            .output;
    }
};

TEST_F(DefaultTls, TheRestPortOffersTls13And12WithoutTls12Tickets) {
    const auto tls13 = Connect({"-tls1_3"});
    EXPECT_EQ(tls13.exitCode, 0) << tls13.output;
    EXPECT_THAT(tls13.output, HasSubstr("TLSv1.3"));

    const auto tls12 = Connect({"-tls1_2"});
    EXPECT_EQ(tls12.exitCode, 0) << tls12.output;
    EXPECT_THAT(tls12.output, HasSubstr("Protocol  : TLSv1.2"));
    EXPECT_THAT(tls12.output, Not(HasSubstr("TLS session ticket")));
}

TEST_F(DefaultTls, TheMadeCertificateNamesTheHostAndItsAuthorityOnlyThat) {
    const fs::path ca = folder_ / "CA" / "default_CA.crt";
    const fs::path server = folder_ / "Cert" / "default_SERVER.crt";
    // The names links and clients use pass the name check under the made
    // authority, whose constraints the verifier applies.
    for (const std::string& name : {DnsHostName(), FullyQualifiedDnsName(), std::string(kLinkName),
                                    std::string("localhost")}) {
        const auto verified =
            Connect({"-verify_hostname", name, "-CAfile", ca.string(), "-verify_return_error"});
        EXPECT_EQ(verified.exitCode, 0) << name << "\n" << verified.output;
        EXPECT_THAT(verified.output, HasSubstr("Verify return code: 0 (ok)")) << name;
    }
    const auto stranger = Connect(
        {"-verify_hostname", "stranger.example", "-CAfile", ca.string(), "-verify_return_error"});
    EXPECT_NE(stranger.exitCode, 0);

    const std::string subject =
        test::RunTool({"openssl", "x509", "-in", server.string(), "-noout", "-subject"}).output;
    EXPECT_THAT(subject, Not(HasSubstr("[]")));
    const std::string uses = Extension(server, "extendedKeyUsage");
    EXPECT_THAT(uses, HasSubstr("TLS Web Server Authentication"));
    EXPECT_THAT(uses, Not(HasSubstr("Client")));

    const std::string constraints = Extension(ca, "nameConstraints");
    EXPECT_THAT(constraints, HasSubstr("critical"));
    EXPECT_THAT(constraints, HasSubstr("Permitted:"));
    EXPECT_THAT(constraints, HasSubstr("DNS:" + DnsHostName()));
    EXPECT_THAT(constraints, HasSubstr("DNS:" + std::string(kLinkName)));
}

}  // namespace
}  // namespace cv::default_tls_e2e_test
