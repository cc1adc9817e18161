// The REST server inside the real program: it runs on PortREST once the
// server has started and ends with it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/wire/request_codes.h"
#include "service_program.h"
#include "support/https_tools.h"
#include "support/test_client.h"

namespace cv::rest_e2e_test {
namespace {

using ::testing::HasSubstr;

TEST_F(ServiceProgram, TheRestServerStartsAndStopsWithTheServer) {
    CV_REQUIRE_TOOL("curl");
    CV_REQUIRE_TOOL("openssl");
    const fs::path events = folder_ / "events.jsonl";
    const pid_t pid = Start(Switches("events.jsonl"));
    const std::string started = "Server is started on port " + std::to_string(port_) + " ";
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

// A request the HTTP parser would have raised on (a trailer field too large
// for its store) is refused on its own connection; both host programs,
// which share the listeners, then answer on both ports.
TEST_F(ServiceProgram, ATrailerTooLargeForTheParserLeavesEitherProgramServing) {
    for (const char* binary : {CV_SERVICE_BINARY, CV_SERVER_BINARY}) {
        SCOPED_TRACE(binary);
        const std::string eventLog = fs::path(binary).filename().string() + ".jsonl";
        const pid_t pid = StartProgram(binary, Switches(eventLog.c_str()));
        const auto until = std::chrono::steady_clock::now() + 60s;
        std::unique_ptr<test::RawClient> client;
        while (!client && std::chrono::steady_clock::now() < until) {
            try {
                client = std::make_unique<test::RawClient>(restPort_);
            } catch (const std::exception&) {
                std::this_thread::sleep_for(50ms);
            }
        }
        ASSERT_TRUE(client) << "the REST port never answered";
        client->Send(
            "POST /v1.0/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
            "2\r\n{}\r\n0\r\nX: " +
            std::string(65534, 'a') + "\r\n\r\n");
        const int refused = client->Receive().Status();
        EXPECT_TRUE(refused == 431 || refused == 400) << refused;
        EXPECT_TRUE(client->ClosedByServer());

        test::RawClient next(restPort_);
        next.Send("GET /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(next.Receive().Status(), 200);
        test::TestClient wire(port_);
        EXPECT_EQ(wire.Request(rqNegotiateTransport, "1").dwResult, rcOK);
        ::kill(pid, SIGTERM);
        EXPECT_EQ(WaitForExit(pid, 30s), 0);
    }
}

}  // namespace
}  // namespace cv::rest_e2e_test
