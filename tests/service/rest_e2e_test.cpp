// The REST server inside the real program: it runs on PortREST once the
// server has started and ends with it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service_program.h"
#include "support/https_tools.h"

namespace cv::rest_e2e_test {
namespace {

using ::testing::HasSubstr;

TEST_F(ServiceProgram, TheRestServerStartsAndStopsWithTheServer) {
    CV_REQUIRE_TOOL("curl");
    CV_REQUIRE_TOOL("openssl");
    const fs::path events = folder_ / "events.jsonl";
    const pid_t pid = Start(Switches("events.jsonl"));
    const std::string started = "Server is started on port " + std::to_string(port_) + ".";
    ASSERT_NE(WaitForEvent(events, started).find(started), std::string::npos);

    const std::string base = "https://127.0.0.1:" + std::to_string(restPort_);
    const auto icon = test::RunTool({"curl", "-sk", "-i", "--max-time", test::kCurlMaxTime,
                                     base + "/v1.0/file/ico3.svg", base + "/v1.0/entries"});
    EXPECT_THAT(icon.output, HasSubstr("HTTP/1.1 200 OK"));
    EXPECT_THAT(icon.output, HasSubstr("image/svg+xml"));
    EXPECT_THAT(icon.output, HasSubstr("<svg"));
    EXPECT_THAT(icon.output, HasSubstr("HTTP/1.1 501 Not Implemented"));
    const auto tls12 = test::RunTool(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(restPort_), "-tls1_2"},
        true);
    EXPECT_EQ(tls12.exitCode, 0) << tls12.output;
    EXPECT_TRUE(fs::exists(folder_ / "Data" / "v1.0" / "file" / "ico134.svg"));

    // A kept-alive connection does not hold the stop up.
    test::RawClient client(restPort_);
    client.Send("GET /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.Receive().Status(), 200);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 15s), 0);
    EXPECT_TRUE(client.ClosedByServer());
}

}  // namespace
}  // namespace cv::rest_e2e_test
