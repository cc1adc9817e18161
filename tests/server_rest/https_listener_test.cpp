// What no single request or crowd of connections may do to the HTTPS
// listener: grow its headers past the limit, end the process by what a step
// raises, or keep a newcomer out.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <thread>

#include "rest_fixture.h"
#include "server/core/tls_setup.h"
#include "server/rest/https_listener.h"

namespace cv::https_listener_test {
namespace {

namespace ip = boost::asio::ip;
using namespace std::chrono_literals;
using rest_test::RawClient;
using rest_test::RestServerTest;
using ::testing::AnyOf;
using ::testing::HasSubstr;

constexpr std::string_view kIcon = "GET /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\n\r\n";

// Header lines of exactly the given total size, each ending with CRLF.
std::string HeaderLines(std::size_t total) {
    std::string lines;
    for (int i = 0;; ++i) {
        const std::string line = "X-" + std::to_string(i) + ": v\r\n";
        if (lines.size() + line.size() + 8 > total) {
            break;
        }
        lines += line;
    }
    return lines + "X: " + std::string(total - lines.size() - 5, 'v') + "\r\n";
}

// The headers count from the request's first byte, whatever arrives in what
// pieces, and a chunked body's trailers count with them: none reaches the
// parser's store past the limit, however large.
TEST_F(RestServerTest, HeadersAndTrailersCountAgainstTheLimitFromTheFirstByte) {
    Start();
    const std::string post = "POST /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\n";
    const std::string chunked = post + "Transfer-Encoding: chunked\r\n";
    struct Case {
        std::string name;
        std::string request;
        bool refused;
    };
    const std::string requestLine = "GET /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\n";
    const auto withHeaders = [&](std::size_t total) {
        // The request line, Host, the lines and the blank line: total bytes.
        return requestLine + HeaderLines(total - requestLine.size() - 2) + "\r\n";
    };
    const std::vector<Case> cases{
        {"many short lines past the limit", withHeaders(20935), true},
        {"headers one byte past the limit", withHeaders(16 * 1024 + 1), true},
        {"headers at the limit", withHeaders(16 * 1024), false},
        {"a trailer field too large for the store",
         chunked + "\r\n2\r\n{}\r\n0\r\nX: " + std::string(65534, 'a') + "\r\n\r\n", true},
        {"a trailer name too large for the store",
         chunked + "\r\n2\r\n{}\r\n0\r\n" + std::string(70000, 'a') + ": b\r\n\r\n", true},
        {"trailers past what the headers left",
         chunked + HeaderLines(9000) + "\r\n2\r\n{}\r\n0\r\nX: " + std::string(8000, 'a') +
             "\r\n\r\n",
         true},
        {"trailers within what the headers left",
         chunked + "\r\n2\r\n{}\r\n0\r\nX: " + std::string(12000, 'a') + "\r\n\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port_);
        client.Send(c.request);
        const auto answer = client.Receive();
        if (c.refused) {
            EXPECT_THAT(answer.Status(), AnyOf(431, 400)) << answer.head;
            EXPECT_TRUE(client.ClosedByServer());
        } else {
            EXPECT_EQ(answer.Status(), 200) << answer.head;
        }
    }
    // The server is still there for the next client.
    RawClient client(port_);
    client.Send(kIcon);
    EXPECT_EQ(client.Receive().Status(), 200);
}

// An answer the transport cannot write (a header value longer than the
// response's store takes) fails on the I/O thread after the handler is
// done: its connection closes, the failure is logged once, others go on.
class HugeHeaderRoutes final : public ApiRoutes {
  public:
    void RouteApiRequest(const RestRoute&, RestConnection&, const RestRequest&, const RequestPath&,
                         RestResponse& response) override {
        response.status = 200;
        response.SetHeader("X-Huge", std::string(70000, 'h'));
    }
};

// A handler of the listener's own interface that raises, on a worker and
// on the I/O thread, from the standard library's family and outside it.
class RaisingHandler final : public HttpHandler {
  public:
    void Handle(RestConnection&, const RestRequest& request, RestResponse& response) override {
        if (request.target.starts_with("/std")) {
            throw std::runtime_error("handler broke");
        }
        if (request.target.starts_with("/other")) {
            throw 7;
        }
        response.status = 200;
        response.body = "fine";
    }
    bool AnswersAtOnce(const RestRequest& request) const noexcept override {
        return request.target.ends_with("at-once");
    }
    void Refuse(int status, std::string_view, RestResponse& response) noexcept override {
        response.status = status;
    }
    void ReportFault(std::string_view what) noexcept override {
        const std::lock_guard lock(mutex_);
        faults_.emplace_back(what);
    }
    std::vector<std::string> Faults() const {
        const std::lock_guard lock(mutex_);
        return faults_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> faults_;
};

TEST_F(RestServerTest, WhatAStepRaisesClosesItsConnectionOnlyAndIsLogged) {
    HugeHeaderRoutes routes;
    Start();
    // The routes are set before the start; Start made the server anew.
    rest_->StopServer();
    rest_->SetApiRoutes(routes);
    rest_->StartServer();
    ASSERT_TRUE(rest_->Active());
    port_ = rest_->LocalPorts().at(0);
    {
        RawClient client(port_);
        client.Send("GET /v1.0/entries HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(client.ClosedWithin(20s));
    }
    RawClient client(port_);
    client.Send(kIcon);
    EXPECT_EQ(client.Receive().Status(), 200);
    EXPECT_THAT(LoggedText(), HasSubstr("closed after an unexpected failure"));

    RaisingHandler handler;
    HttpsListener listener(
        handler, HttpsListenerOptions{.ioThreads = 1, .workerThreads = 1, .loopbackOnly = true});
    const auto& certs = test::SharedCertificates();
    listener.Start(MakeServerTlsContext({certs.ServerCert(), certs.ServerKey()}, {}), {{}});
    const std::uint16_t port = listener.LocalPorts().at(0);
    for (const std::string target : {"/std", "/other", "/std-at-once", "/other-at-once"}) {
        SCOPED_TRACE(target);
        RawClient raising(port);
        raising.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto answer = raising.Receive();
        EXPECT_EQ(answer.Status(), 500);
        EXPECT_TRUE(raising.ClosedByServer());
    }
    RawClient fine(port);
    fine.Send("GET /fine HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(fine.Receive().body, "fine");
    EXPECT_EQ(handler.Faults().size(), 4u);
    EXPECT_THAT(handler.Faults().front(), HasSubstr("handler broke"));
}

// Connections that hold a place at no cost, from many addresses at once:
// silent after the TCP handshake, stopped within the TLS handshake, or
// sending their request line by the byte. At the total the oldest of those
// gives way, so a newcomer from elsewhere is served.
TEST_F(RestServerTest, CrowdsHoldingPlacesWithoutARequestCannotKeepANewcomerOut) {
    constexpr int kAddresses = 20;
    constexpr int kPerAddress = 64;
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 4096 && files.rlim_max > files.rlim_cur) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    ASSERT_GE(files.rlim_cur, 2 * kAddresses * kPerAddress);
    HttpsListenerOptions options;
    // A smaller total than the server's keeps the test short; every address
    // stays within its own share.
    options.maxConnections = 200;
    options.maxPerAddress = kPerAddress;
    options.silentTimeout = 120s;
    options.handshakeTimeout = 120s;
    options.readTimeout = 120s;
    options.idleTimeout = 120s;
    Start(options);

    enum class Kind { Silent, MidHandshake, SlowRequestLine };
    for (const Kind kind : {Kind::Silent, Kind::MidHandshake, Kind::SlowRequestLine}) {
        SCOPED_TRACE(static_cast<int>(kind));
        boost::asio::io_context io;
        std::vector<ip::tcp::socket> bare;
        std::vector<std::unique_ptr<RawClient>> slow;
        for (int a = 0; a < kAddresses; ++a) {
            const std::string source = "127.0.0." + std::to_string(10 + a);
            for (int i = 0; i < kPerAddress; ++i) {
                if (kind == Kind::SlowRequestLine) {
                    try {
                        slow.push_back(std::make_unique<RawClient>(port_, source));
                        slow.back()->Send("G");
                    } catch (const boost::system::system_error&) {
                        // Closed at the accept: the places are taken.
                    }
                    continue;
                }
                ip::tcp::socket& socket = bare.emplace_back(io);
                socket.open(ip::tcp::v4());
                socket.bind({ip::make_address_v4(source), 0});
                boost::system::error_code ec;
                socket.connect({ip::address_v4::loopback(), port_}, ec);
                ASSERT_FALSE(ec) << ec.message();
                if (kind == Kind::MidHandshake) {
                    // A TLS record's header announcing a ClientHello that
                    // never comes.
                    const std::uint8_t record[] = {0x16, 0x03, 0x01, 0x02, 0x00};
                    boost::system::error_code ignored;
                    boost::asio::write(socket, boost::asio::buffer(record), ignored);
                }
            }
        }
        std::unique_ptr<RawClient> newcomer;
        ASSERT_NO_THROW(newcomer = std::make_unique<RawClient>(port_, "127.0.0.99"));
        newcomer->Send(kIcon);
        EXPECT_EQ(newcomer->Receive().Status(), 200);
    }
}

// Kept-alive connections that had a request answered and send the next one
// slowly hold no place for ever: at the total the one reading its request
// the longest gives way, so a newcomer from elsewhere is served.
TEST_F(RestServerTest, KeptAliveConnectionsSendingSlowlyCannotKeepANewcomerOut) {
    constexpr int kAddresses = 4;
    constexpr int kPerAddress = 4;
    HttpsListenerOptions options;
    options.maxConnections = kAddresses * kPerAddress;
    options.maxPerAddress = kPerAddress;
    options.readTimeout = 120s;
    options.idleTimeout = 120s;
    Start(options);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int a = 0; a < kAddresses; ++a) {
        for (int i = 0; i < kPerAddress; ++i) {
            held.push_back(std::make_unique<RawClient>(port_, "127.0.0." + std::to_string(10 + a)));
            held.back()->Send(kIcon);
            ASSERT_EQ(held.back()->Receive().Status(), 200);
            held.back()->Send("GET /v1.0/file/");
        }
    }
    // Until the server has read the last one's first bytes, that one still
    // counts as idle and would give way first.
    std::this_thread::sleep_for(1s);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<RawClient> newcomer;
        ASSERT_NO_THROW(newcomer = std::make_unique<RawClient>(port_, "127.0.0.99"));
        newcomer->Send(kIcon);
        EXPECT_EQ(newcomer->Receive().Status(), 200);
    }
    // The first of them gave way; the connection its place went to is served.
    EXPECT_TRUE(held.front()->ClosedWithin(10s));
}

// Header lines ended by a bare line feed are refused as soon as their blank
// line comes, not when the time for the headers runs out.
TEST_F(RestServerTest, HeadersEndedByBareLineFeedsAreRefusedAtOnce) {
    HttpsListenerOptions options;
    options.readTimeout = 20s;
    Start(options);
    for (const std::string request : {"GET /v1.0/file/ico0.svg HTTP/1.1\nHost: x\n\n",
                                      "GET /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\n\n",
                                      "GET /v1.0/file/ico0.svg HTTP/1.1\r\nHost: x\r\n\n"}) {
        SCOPED_TRACE(request);
        RawClient client(port_);
        client.Send(request);
        EXPECT_TRUE(client.ClosedWithin(10s));
        EXPECT_EQ(client.Receive().Status(), 400);
    }
}

}  // namespace
}  // namespace cv::https_listener_test
