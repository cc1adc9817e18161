// The request road over real TLS connections: what curl and a raw socket get
// back for files, preflights, refusals and malformed requests.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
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
    EXPECT_EQ(HeaderOf(result.output, "X-XSS-Protection"), "0");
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

    env_.settings.AccessOrigin = "https://app.corp.example";
    Start();
    const auto options =
        Curl({"-H", "Origin: https://app.corp.example", "-X", "OPTIONS", Url("/v1.0/entries")});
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

// By default no page of another origin may call; an administrator who
// lets any call admits no sign-in headers.
TEST_F(RestServerTest, CorsAdmitsNoOriginByDefaultAndNoCredentialsFromAny) {
    CV_REQUIRE_TOOL("curl");
    Start();
    const auto preflight = [this] {
        return Curl({"-H", "Origin: https://app.example", "-H",
                     "Access-Control-Request-Headers: user, pass", "-X", "OPTIONS",
                     Url("/v1.0/entries")});
    };
    const auto none = preflight();
    EXPECT_EQ(HeaderOf(none.output, "Access-Control-Allow-Origin"), "-");
    EXPECT_EQ(HeaderOf(none.output, "Access-Control-Allow-Headers"), "-");
    EXPECT_EQ(HeaderOf(none.output, "Access-Control-Allow-Methods"), "-");

    env_.settings.AccessOrigin = "*";
    Start();
    const auto any = preflight();
    EXPECT_EQ(HeaderOf(any.output, "Access-Control-Allow-Origin"), "*");
    const std::string headers = HeaderOf(any.output, "Access-Control-Allow-Headers");
    EXPECT_THAT(headers, HasSubstr("Authorization"));
    EXPECT_THAT(headers, Not(HasSubstr("user")));
    EXPECT_THAT(headers, Not(HasSubstr("pass")));
}

// A method no route serves is refused with the methods that are served; a
// method HTTP does not define is not implemented.
TEST_F(RestServerTest, UnservedAndUnknownMethodsAreRefused) {
    CV_REQUIRE_TOOL("curl");
    Start();
    struct Case {
        std::string method;
        int status;
    };
    for (const Case& c : std::vector<Case>{{"TRACE", 405}, {"BREW", 501}, {"FOO", 501}}) {
        const auto result = Curl({"-X", c.method, Url("/v1.0/file/ico3.svg")});
        EXPECT_EQ(StatusOf(result.output), c.status) << c.method << "\n" << result.output;
        EXPECT_EQ(nlohmann::json::parse(BodyOf(result.output))["code"], std::to_string(c.status));
        EXPECT_EQ(HeaderOf(result.output, "Allow"),
                  c.status == 405 ? "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS" : "-")
            << c.method;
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
    options.maxPerAddress = 4;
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

// Kept-alive connections waiting for their next request give their places
// up: to newcomers from their own address once it holds its share, and at
// the total to newcomers from elsewhere, taken first from the address that
// holds the most.
TEST_F(RestServerTest, IdleKeptConnectionsMakeRoomTakenFromTheBusiestAddress) {
    HttpsListenerOptions options;
    options.maxConnections = 8;
    options.maxPerAddress = 4;
    options.idleTimeout = 60s;
    Start(options);
    const auto get = [](RawClient& client) {
        client.Send("GET /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\n\r\n");
        return client.Receive().Status();
    };
    const auto kept = [&](std::vector<std::unique_ptr<RawClient>>& into, const char* source,
                          int count) {
        for (int i = 0; i < count; ++i) {
            // A connection becomes idle just after its answer has gone: a
            // newcomer refused for want of one tries again.
            const std::size_t before = into.size();
            for (int attempt = 0; attempt < 100 && into.size() == before; ++attempt) {
                try {
                    into.push_back(std::make_unique<RawClient>(port_, source));
                } catch (const boost::system::system_error&) {
                    std::this_thread::sleep_for(50ms);
                }
            }
            ASSERT_EQ(into.size(), before + 1) << source;
            EXPECT_EQ(get(*into.back()), 200) << source << " " << i;
        }
    };
    // Past its share, an address's newest connections take its oldest ones' places.
    std::vector<std::unique_ptr<RawClient>> busiest;
    kept(busiest, "127.0.0.2", 6);
    EXPECT_TRUE(busiest[0]->ClosedWithin(20s));
    EXPECT_TRUE(busiest[1]->ClosedWithin(20s));
    // Older connections of a smaller address keep their places at the total.
    std::vector<std::unique_ptr<RawClient>> others;
    kept(others, "127.0.0.3", 3);
    kept(others, "127.0.0.4", 1);
    std::vector<std::unique_ptr<RawClient>> newcomer;
    kept(newcomer, "127.0.0.5", 1);
    EXPECT_TRUE(busiest[2]->ClosedWithin(20s));
    for (const auto& client : others) {
        EXPECT_EQ(get(*client), 200);
    }
    for (std::size_t i = 3; i < busiest.size(); ++i) {
        EXPECT_EQ(get(*busiest[i]), 200) << i;
    }
}

TEST_F(RestServerTest, ConnectionsWaitingIdleForARequestAreClosed) {
    HttpsListenerOptions options;
    options.idleTimeout = 300ms;
    options.readTimeout = 60s;
    Start(options);
    RawClient kept(port_);
    kept.Send("GET /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(kept.Receive().Status(), 200);
    EXPECT_TRUE(kept.ClosedWithin(20s));
    RawClient silent(port_);
    EXPECT_TRUE(silent.ClosedWithin(20s));
    // Once a request has begun, its headers have the read time.
    RawClient slow(port_);
    slow.Send("GET /v1.0/file/ico0.svg HTTP/1.1\r\n");
    std::this_thread::sleep_for(1s);
    slow.Send("Host: x\r\n\r\n");
    EXPECT_EQ(slow.Receive().Status(), 200);
}

// RFC 9112 section 3.2: one Host in HTTP/1.1, never two, and a valid one.
TEST_F(RestServerTest, RequestsWithoutOneValidHostAreRefused) {
    Start();
    struct Case {
        std::string head;
        int status;
    };
    const std::vector<Case> cases{
        {"HTTP/1.1\r\n", 400},
        {"HTTP/1.1\r\nHost: a\r\nHost: b\r\n", 400},
        {"HTTP/1.1\r\nHost: a\r\nHost: a\r\n", 400},
        {"HTTP/1.0\r\nHost: a\r\nhost: b\r\n", 400},
        {"HTTP/1.1\r\nHost: a b\r\n", 400},
        {"HTTP/1.1\r\nHost: a/b\r\n", 400},
        {"HTTP/1.1\r\nHost: a@b\r\n", 400},
        {"HTTP/1.0\r\n", 200},
        {"HTTP/1.1\r\nHost: vault.example:8443\r\n", 200},
        {"HTTP/1.1\r\nHOST: [::1]:8443\r\n", 200},
        {"HTTP/1.1\r\nHost: 127.0.0.1\r\n", 200},
        {"HTTP/1.1\r\nHost:\r\n", 200},
    };
    for (const Case& c : cases) {
        RawClient client(port_);
        client.Send("GET /v1.0/file/ico0.svg " + c.head + "\r\n");
        const auto answer = client.Receive();
        EXPECT_EQ(answer.Status(), c.status) << c.head << "\n" << answer.head;
    }
}

// A connection whose descriptor would eat into the reserve kept for saves is
// closed at once; accepting goes on once descriptors are free.
TEST_F(RestServerTest, ConnectionsLeaveTheDescriptorReserveFree) {
    HttpsListenerOptions options;
    options.silentTimeout = 60s;
    Start(options);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Descriptors held below the client's, so that a limit a few above it
    // has a reserve (an eighth of the limit) wider than that gap: the
    // server's next descriptor falls in the reserve, and what else the
    // process opens meanwhile (the sanitizers' probes) still fits.
    std::vector<int> held;
    for (int i = 0; i < 128; ++i) {
        held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    struct Restore {
        const rlimit& limit;
        std::vector<int>& held;
        ~Restore() {
            ::setrlimit(RLIMIT_NOFILE, &limit);
            for (const int fd : held) {
                ::close(fd);
            }
        }
    } restore{saved, held};
    // The sanitizers' probes open and close pipes on any thread at any
    // moment: the client's socket is taken again until it is the lowest
    // descriptor that was free.
    int lowestFree = -1;
    int bare = -1;
    for (int attempt = 0; attempt < 100 && (bare < 0 || bare != lowestFree); ++attempt) {
        if (bare >= 0) {
            ::close(bare);
            ::setrlimit(RLIMIT_NOFILE, &saved);
            std::this_thread::sleep_for(10ms);
        }
        lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lowestFree, 128);
        ::close(lowestFree);
        const rlimit low{static_cast<rlim_t>(lowestFree) + 8, saved.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        bare = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    ASSERT_EQ(bare, lowestFree);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(bare, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    pollfd wait{bare, POLLRDHUP, 0};
    const bool closed = ::poll(&wait, 1, 20000) == 1 && (wait.revents & (POLLRDHUP | POLLHUP)) != 0;
    ::close(bare);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(closed);
    RawClient client(port_);
    client.Send("GET /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.Receive().Status(), 200);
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
