// The request road over real TLS connections: what curl and a raw socket get
// back for files, preflights, refusals and malformed requests.

#include <sys/socket.h>
#include <sys/time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/syserror.h"
#include "rest_fixture.h"
#include "server/rest/rest_errors.h"

namespace cv::rest_road_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rest_test::RawClient;
using rest_test::RestServerTest;
using rest_test::RunTool;
using rest_test::ToolResult;
using ::testing::HasSubstr;
using ::testing::Not;

// The value of a header in curl's -i output (first one), or "-" when absent.
std::string HeaderOf(const std::string& output, const std::string& name) {
    std::string lowered = output;
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string wanted = "\n" + name + ":";
    for (char& c : wanted) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto at = lowered.find(wanted);
    if (at == std::string::npos) {
        return "-";
    }
    const auto start = output.find_first_not_of(' ', at + wanted.size());
    return output.substr(start, output.find('\r', start) - start);
}

std::string BodyOf(const std::string& output) {
    const auto at = output.find("\r\n\r\n");
    return at == std::string::npos ? std::string{} : output.substr(at + 4);
}

int StatusOf(const std::string& output) {
    return output.size() > 12 ? std::stoi(output.substr(9, 3)) : 0;
}

TEST_F(RestServerTest, IconsAreServedWithTheCommonHeadersOverOneKeptConnection) {
    CV_REQUIRE_TOOL("curl");
    Start();
    // Two requests in one curl run share the connection when it is kept.
    const auto result =
        rest_test::RunTool({"curl", "-sk", "-i", "-v", "--max-time", test::kCurlMaxTime,
                            Url("/v1.0/file/ico3.svg"), Url("/x/file/sub/ico0.svg")},
                           true);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("HTTP/1.1 200 OK"));
    EXPECT_THAT(result.output, HasSubstr("Re-using existing connection"));
    EXPECT_EQ(HeaderOf(result.output, "Content-Type"), "image/svg+xml");
    EXPECT_EQ(HeaderOf(result.output, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(HeaderOf(result.output, "X-XSS-Protection"), "1; mode=block");
    EXPECT_EQ(HeaderOf(result.output, "Strict-Transport-Security"), "max-age=31536000");
    EXPECT_EQ(HeaderOf(result.output, "Vary"), "Origin");
    // Only the last part of the path counts: the second answer is ico0.
    EXPECT_THAT(result.output, HasSubstr(std::string(IconSvg(3))));
    EXPECT_THAT(result.output, HasSubstr(std::string(IconSvg(0))));
}

TEST_F(RestServerTest, HeadAndOptionsAnswerWithoutBody) {
    CV_REQUIRE_TOOL("curl");
    Start();
    const auto head = Curl({"-I", Url("/v1.0/file/ico3.svg")});
    EXPECT_EQ(StatusOf(head.output), 200) << head.output;
    EXPECT_EQ(HeaderOf(head.output, "Content-Length"), "0");
    EXPECT_EQ(HeaderOf(head.output, "Strict-Transport-Security"), "max-age=31536000");

    const auto options = Curl({"-X", "OPTIONS", Url("/v1.0/entries")});
    EXPECT_EQ(StatusOf(options.output), 200) << options.output;
    EXPECT_EQ(BodyOf(options.output), "");
    EXPECT_EQ(HeaderOf(options.output, "Access-Control-Allow-Methods"),
              "GET, POST, PUT, DELETE, PATCH");
    EXPECT_THAT(HeaderOf(options.output, "Access-Control-Allow-Headers"),
                HasSubstr("Authorization, Origin, X-Requested-With"));
    EXPECT_THAT(HeaderOf(options.output, "Access-Control-Allow-Headers"),
                HasSubstr("tfacode, id_token, access_token, client_id, idp"));
}

TEST_F(RestServerTest, ErrorsAreJsonWithTheStatusAsText) {
    CV_REQUIRE_TOOL("curl");
    Start();
    struct Case {
        std::string path;
        int status;
        std::string reason;
        std::string message;
    };
    const std::vector<Case> cases{
        {"/v1.0/file/ico135.svg", 404, "Not Found", SysErrorMessage(2)},
        // "/file/" is looked for before "/scim/".
        {"/scim/x/file/y", 404, "Not Found", SysErrorMessage(2)},
        {"/v1.0/temp/unknown.png", 404, "Not Found", SysErrorMessage(2)},
        {"/v1.0/entries", 501, "Not Implemented", SysErrorMessage(50)},
        {"/v1.0/shared/abc", 501, "Not Implemented", SysErrorMessage(50)},
        {"/v1.0/file/a?x=..", 404, "Not Found", SysErrorMessage(2)},
    };
    for (const Case& c : cases) {
        // --compressed: a client that accepts compressed answers must still
        // read them (no made-up content coding).
        const auto result = Curl({"--compressed", Url(c.path)});
        ASSERT_EQ(result.exitCode, 0) << c.path << "\n" << result.output;
        EXPECT_THAT(result.output, HasSubstr(" " + std::to_string(c.status) + " " + c.reason))
            << c.path;
        EXPECT_EQ(HeaderOf(result.output, "Content-Type"), "application/json; charset=utf-8");
        const auto body = nlohmann::json::parse(BodyOf(result.output));
        EXPECT_EQ(body["code"], std::to_string(c.status)) << c.path;
        EXPECT_EQ(body["error"], c.message) << c.path;
    }
}

TEST_F(RestServerTest, TraversalIsRefusedBeforeAnyHandler) {
    CV_REQUIRE_TOOL("curl");
    fs::create_directories(env_.folder / "outside");
    test::WriteTextFile(env_.folder / "outside" / "secret.txt", "secret");
    Start();
    // A link in the icon folder that leads out is not followed.
    fs::create_symlink(env_.folder / "outside" / "secret.txt", rest_->IconsDir() / "link.svg");
    struct Case {
        std::string path;
        int status;
    };
    const std::vector<Case> cases{
        {"/v1.0/file/../../outside/secret.txt", 400},
        {"/v1.0/file/%2e%2e/%2e%2e/outside/secret.txt", 400},
        {"/v1.0/file/%2E%2e%2fsecret.txt", 400},
        {"/v1.0/file/..%5csecret.txt", 400},
        {"/v1.0/file/secret%00.svg", 400},
        {"/v1.0/file/%zz", 400},
        {"/v1.0/file/link.svg", 404},
        {"/v1.0/file/.", 404},
    };
    for (const Case& c : cases) {
        const auto result = Curl({"--path-as-is", Url(c.path)});
        EXPECT_EQ(StatusOf(result.output), c.status) << c.path << "\n" << result.output;
        EXPECT_THAT(result.output, Not(HasSubstr("secret\n"))) << c.path;
        if (c.status == 400) {
            EXPECT_EQ(nlohmann::json::parse(BodyOf(result.output))["error"], SysErrorMessage(161));
        }
    }
    // Raw, in case a client library would tidy the path; and an absolute
    // target is no path of this server.
    for (const std::string target :
         {"/v1.0/file/%2e%2e/%2e%2e/outside/secret.txt",
          "/v1.0/file/..%2f..%2foutside%2fsecret.txt", "https://127.0.0.1/v1.0/file/ico0.svg"}) {
        RawClient client(port_);
        client.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto answer = client.Receive();
        EXPECT_EQ(answer.Status(), 400) << target << "\n" << answer.head;
    }
}

TEST_F(RestServerTest, CorsWithoutConfiguredOriginsSendsNoCredentials) {
    CV_REQUIRE_TOOL("curl");
    env_.settings.AccessOrigin = "*";
    Start();
    const auto result =
        Curl({"-H", "Origin: https://app.example", "-X", "OPTIONS", Url("/v1.0/entries")});
    EXPECT_EQ(HeaderOf(result.output, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(HeaderOf(result.output, "Access-Control-Allow-Credentials"), "-");
    EXPECT_EQ(HeaderOf(result.output, "Access-Control-Allow-Private-Network"), "-");
}

TEST_F(RestServerTest, CorsWithConfiguredOriginsAnswersOnlyThose) {
    CV_REQUIRE_TOOL("curl");
    env_.settings.AccessOrigin = "https://vault.corp.example, https://app.corp.example:8443";
    Start();
    struct Case {
        std::string origin;
        std::string allowed;
    };
    const std::vector<Case> cases{
        {"https://app.corp.example:8443", "https://app.corp.example:8443"},
        {"HTTPS://VAULT.corp.example", "HTTPS://VAULT.corp.example"},
        // Another page gets the first origin, which its browser refuses.
        {"https://evil.example", "https://vault.corp.example"},
    };
    for (const Case& c : cases) {
        const auto result =
            Curl({"-H", "Origin: " + c.origin, "-H", "Access-Control-Request-Private-Network: true",
                  "-X", "OPTIONS", Url("/v1.0/entries")});
        EXPECT_EQ(HeaderOf(result.output, "Access-Control-Allow-Origin"), c.allowed);
        EXPECT_EQ(HeaderOf(result.output, "Access-Control-Allow-Credentials"), "true");
        EXPECT_EQ(HeaderOf(result.output, "Access-Control-Allow-Private-Network"), "true");
        EXPECT_EQ(HeaderOf(result.output, "Vary"), "Origin");
    }
}

TEST_F(RestServerTest, BlockedAddressesGetOnlyPreflightsAndHeads) {
    CV_REQUIRE_TOOL("curl");
    env_.ipChecker.Configure(true, 1, 60, 60);
    env_.ipChecker.LoginFailed("127.0.0.1");
    ASSERT_FALSE(env_.ipChecker.CanConnect("127.0.0.1"));
    Start();
    for (const std::string method : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
        const auto result = Curl({"-X", method, Url("/v1.0/file/ico3.svg")});
        EXPECT_THAT(result.output, HasSubstr(" 401 Unauthorized")) << method;
        const auto body = nlohmann::json::parse(BodyOf(result.output));
        EXPECT_EQ(body["code"], "401");
        EXPECT_EQ(body["error"],
                  "Your IP address has been blocked. Please contact your CV server administrator "
                  "or try again later.");
    }
    EXPECT_EQ(StatusOf(Curl({"-X", "OPTIONS", Url("/v1.0/file/ico3.svg")}).output), 200);
    EXPECT_EQ(StatusOf(Curl({"-I", Url("/v1.0/file/ico3.svg")}).output), 200);
}

TEST_F(RestServerTest, OversizeHeadersAndBodiesAreRefused) {
    HttpsListenerOptions options;
    options.headerLimit = 4096;
    options.bodyLimit = 1000;
    Start(options);
    {
        RawClient client(port_);
        client.Send("GET /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\nX-Big: " +
                    std::string(5000, 'a') + "\r\n\r\n");
        const auto answer = client.Receive();
        EXPECT_EQ(answer.Status(), 431) << answer.head;
        EXPECT_TRUE(client.ClosedByServer());
    }
    {
        // Refused by its declared length, before the body is sent.
        RawClient client(port_);
        client.Send("POST /v1.0/entries HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n");
        const auto answer = client.Receive();
        EXPECT_EQ(answer.Status(), 413) << answer.head;
        EXPECT_EQ(nlohmann::json::parse(answer.body)["code"], "413");
    }
    {
        // And a chunked body that grows past the limit.
        RawClient client(port_);
        client.Send("POST /v1.0/entries HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (int i = 0; i < 3; ++i) {
            client.Send("200\r\n" + std::string(0x200, 'b') + "\r\n");
        }
        EXPECT_EQ(client.Receive().Status(), 413);
    }
    {
        // Within the limits the same connection goes on.
        RawClient client(port_);
        client.Send("POST /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\nContent-Length: 999\r\n\r\n" +
                    std::string(999, 'c'));
        EXPECT_EQ(client.Receive().Status(), 200);
        client.Send("GET /v1.0/file/ico3.svg HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto second = client.Receive();
        EXPECT_EQ(second.Status(), 200);
        EXPECT_EQ(second.body, IconSvg(3));
    }
}

// A body whose end the server cannot know is refused and the connection
// closed: what follows it would otherwise run as a request of its own.
TEST_F(RestServerTest, TransferCodingsOtherThanChunkedAloneAreRefused) {
    Start();
    const std::string smuggled = "GET /v1.0/file/ico3.svg HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const std::string coding :
         {"Transfer-Encoding: chunked, identity", "Transfer-Encoding: xchunked",
          "Transfer-Encoding: gzip, chunked", "Transfer-Encoding: chunked, chunked",
          "Transfer-Encoding: identity", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip",
          "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked", "Transfer-Encoding: "}) {
        SCOPED_TRACE(coding);
        RawClient client(port_);
        client.Send("POST /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\n" + coding + "\r\n\r\n" +
                    smuggled);
        const auto answer = client.Receive();
        EXPECT_EQ(answer.Status(), 400) << answer.head;
        EXPECT_TRUE(client.ClosedByServer());
    }
    RawClient client(port_);
    client.Send(
        "POST /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n"
        "3\r\nabc\r\n0\r\n\r\n" +
        smuggled);
    EXPECT_EQ(client.Receive().Status(), 200);
    EXPECT_EQ(client.Receive().body, IconSvg(3));
}

TEST_F(RestServerTest, ExpectContinueIsAnsweredOnlyForAcceptableBodies) {
    CV_REQUIRE_TOOL("curl");
    HttpsListenerOptions options;
    options.bodyLimit = 2000;
    Start(options);
    const fs::path big = env_.folder / "big.bin";
    test::WriteTextFile(big, std::string(5000, 'x'));
    const auto refused = Curl(
        {"-H", "Expect: 100-continue", "--data-binary", "@" + big.string(), Url("/v1.0/entries")});
    EXPECT_EQ(StatusOf(refused.output), 413) << refused.output;
    const fs::path small = env_.folder / "small.bin";
    test::WriteTextFile(small, std::string(1500, 'x'));
    const auto taken = Curl({"-H", "Expect: 100-continue", "--data-binary", "@" + small.string(),
                             Url("/v1.0/entries")});
    EXPECT_THAT(taken.output, HasSubstr("HTTP/1.1 100 Continue"));
    EXPECT_THAT(taken.output, HasSubstr(" 501 Not Implemented"));
}

TEST_F(RestServerTest, SlowOrSilentClientsAreCut) {
    HttpsListenerOptions options;
    options.readTimeout = 300ms;
    Start(options);
    RawClient client(port_);
    client.Send("GET /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\n");
    // The headers never end; the server ends the connection by itself.
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_EQ(rest_->LocalPorts().size(), 1u);
}

// Connections that send nothing hold few places from one address and not
// for long, so a client from elsewhere gets in meanwhile.
TEST_F(RestServerTest, BareConnectionsFromOneAddressCannotHoldEveryPlace) {
    namespace ip = boost::asio::ip;
    HttpsListenerOptions options;
    options.maxConnections = 12;
    options.maxUnprovenPerAddress = 4;
    options.silentTimeout = 300ms;
    options.handshakeTimeout = 10s;
    Start(options);
    boost::asio::io_context io;
    std::vector<ip::tcp::socket> bare;
    for (int i = 0; i < 20; ++i) {
        ip::tcp::socket& socket = bare.emplace_back(io);
        socket.open(ip::tcp::v4());
        socket.bind({ip::make_address_v4("127.0.0.2"), 0});
        socket.connect({ip::address_v4::loopback(), port_});
        const timeval wait{.tv_sec = 20, .tv_usec = 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    const auto start = std::chrono::steady_clock::now();
    RawClient client(port_);
    client.Send("GET /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.Receive().Status(), 200);
    for (ip::tcp::socket& socket : bare) {
        char byte = 0;
        boost::system::error_code ec;
        socket.read_some(boost::asio::buffer(&byte, 1), ec);
        EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset)
            << ec.message();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// One I/O thread and one worker, clients all at once, answers made on the
// I/O thread and on the worker in turn: each comes, late perhaps, never lost.
TEST_F(RestServerTest, OneIoThreadAndOneWorkerAnswerEveryParallelRequest) {
    CV_REQUIRE_TOOL("curl");
    HttpsListenerOptions options;
    options.ioThreads = 1;
    options.workerThreads = 1;
    Start(options);
    constexpr int kClients = 6;
    constexpr int kRequests = 8;
    std::vector<std::string> args{"curl", "-sk", "--max-time", "15", "-w", "%{http_code} "};
    std::string expected;
    for (int i = 0; i < kRequests; ++i) {
        const bool atOnce = i % 2 == 0;
        args.insert(args.end(),
                    {"-o", "/dev/null", Url(atOnce ? "/v1.0/file/ico0.svg" : "/v1.0/entries")});
        expected += atOnce ? "200 " : "501 ";
    }
    std::vector<ToolResult> results(kClients);
    {
        std::vector<std::jthread> clients;
        for (ToolResult& result : results) {
            clients.emplace_back([&] { result = RunTool(args, false, 30s); });
        }
    }
    for (const ToolResult& result : results) {
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, expected);
    }
}

TEST_F(RestServerTest, StopClosesKeptConnectionsAndTheListener) {
    Start();
    RawClient client(port_);
    client.Send("GET /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(client.Receive().Status(), 200);
    rest_->StopServer();
    EXPECT_FALSE(rest_->Active());
    EXPECT_TRUE(client.ClosedByServer());
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::address_v4::loopback(), port_}, ec);
    EXPECT_TRUE(ec);
    // And it starts again, as at a server restart.
    rest_->StartServer();
    EXPECT_TRUE(rest_->Active());
}

TEST_F(RestServerTest, TemporaryImagesAreFetchedOnceWithoutCaching) {
    CV_REQUIRE_TOOL("curl");
    Start();
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
    const std::string path = rest_->AddTempImage(png);
    ASSERT_THAT(path, ::testing::MatchesRegex("/v1\\.0/temp/[0-9a-f]{64}\\.png"));
    EXPECT_TRUE(rest_->QRTimerEnabled());
    const auto first = Curl({Url(path)});
    EXPECT_EQ(StatusOf(first.output), 200);
    EXPECT_EQ(HeaderOf(first.output, "Content-Type"), "image/png");
    EXPECT_EQ(HeaderOf(first.output, "Cache-Control"), "no-store");
    EXPECT_EQ(BodyOf(first.output), std::string(png.begin(), png.end()));
    EXPECT_EQ(StatusOf(Curl({Url(path)}).output), 404);
    EXPECT_FALSE(fs::exists(rest_->TempDir() / LastPathPart(path)));
}

}  // namespace
}  // namespace cv::rest_road_test
