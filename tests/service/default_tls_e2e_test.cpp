// The program on a fresh base folder, as an installation starts it: the REST
// port's TLS versions, as OpenSSL's own tools see them.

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

}  // namespace
}  // namespace cv::default_tls_e2e_test
