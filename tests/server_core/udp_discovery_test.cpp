/*
 * Checks the text of a discovery answer, the rate limit per source and the running service on real
 * UDP sockets. DiscoveryAnswer turns settings into JSON; the service calls the function it was
 * given to get that text, so changed settings show in the next answer without a restart. That
 * function runs while the test's thread is busy with its own client socket, so the string they
 * share is guarded by a mutex.
 */
#include "server/core/udp_discovery.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <mutex>

#include <unistd.h>

#include "server/core/server_settings.h"

namespace cv::udp_discovery_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(UdpDiscovery, AnswerMembersInOrderAndMirrorPairsTwiceWithARole) {
    TServerSettings settings{"/opt/cv/"};
    settings.IPv = 2;
    settings.SSPIPackage = 1;
    settings.SSPITarget = "ROZazava/host.corp.example";
    settings.MirrorAddress = "mirror.corp.example";
    settings.MirrorPort = 25020;
    // The mirror's address and port are set but its role is not, so the answer leaves them out.
    // Numbers are sent as strings.
    EXPECT_EQ(DiscoveryAnswer(settings, "18.1.2"),
              "{\"server_version\":\"18.1.2\",\"min_client_version\":\"18.0.0\",\"ipv\":\"2\","
              "\"sspi_package\":\"1\",\"sspi_target\":\"ROZazava/host.corp.example\"}");
    settings.MirrorRole = 1;
    EXPECT_EQ(DiscoveryAnswer(settings, "18.1.2"),
              "{\"server_version\":\"18.1.2\",\"min_client_version\":\"18.0.0\",\"ipv\":\"2\","
              "\"sspi_package\":\"1\",\"sspi_target\":\"ROZazava/host.corp.example\","
              "\"mirror_address\":\"mirror.corp.example\",\"mirror_port\":\"25020\","
              "\"mirror_address\":\"mirror.corp.example\",\"mirror_port\":\"25020\"}");
}

TEST(UdpDiscovery, RateLimitPerSource) {
    // The time is passed in, so nothing sleeps. Ten requests pass at one instant and the eleventh
    // is refused; 100 ms later exactly one more passes, as ten a second give 10 * 0.1 = 1.
    DiscoveryRateLimit limit(10, 10, 2);
    const auto start = DiscoveryRateLimit::Clock::now();
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(limit.Allow("192.0.2.1", start)) << i;
    }
    EXPECT_FALSE(limit.Allow("192.0.2.1", start));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(limit.Allow("192.0.2.2", start));
    }
    EXPECT_TRUE(limit.Allow("192.0.2.1", start + 100ms));
    EXPECT_FALSE(limit.Allow("192.0.2.1", start + 100ms));
    // The table is full of recent sources: a third one waits its turn.
    EXPECT_FALSE(limit.Allow("192.0.2.3", start + 100ms));
    // After two seconds the earlier sources no longer count as recent and make room for the third.
    EXPECT_TRUE(limit.Allow("192.0.2.3", start + 2s));
}

TEST(UdpDiscovery, AnswersEveryDatagramWithTheCurrentSettings) {
    std::mutex mutex;
    std::string sspiTarget = "first";
    UdpDiscovery discovery(
        [&] {
            TServerSettings settings{"/opt/cv/"};
            const std::lock_guard lock(mutex);
            settings.SSPITarget = sspiTarget;
            return DiscoveryAnswer(settings, "18.0.0");
        },
        nullptr);
    discovery.Start(1, 0, true);
    ASSERT_EQ(discovery.LocalPorts().size(), 1u);
    const asio::ip::udp::endpoint server(asio::ip::address_v4::loopback(),
                                         discovery.LocalPorts()[0]);

    asio::io_context io;
    asio::ip::udp::socket client(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
    // Sends one datagram and returns the answer, or an empty string when none comes within five
    // seconds.
    const auto ask = [&](std::string_view question) {
        client.send_to(asio::buffer(question.data(), question.size()), server);
        std::array<char, 2048> buffer{};
        asio::ip::udp::endpoint from;
        std::size_t size = 0;
        bool done = false;
        client.async_receive_from(asio::buffer(buffer), from,
                                  [&](const boost::system::error_code& ec, std::size_t n) {
                                      done = !ec;
                                      size = n;
                                  });
        // A context that ran out of work stays stopped, and without restart() the next run would
        // return at once.
        io.restart();
        io.run_for(5s);
        if (!done) {
            // The pending handler refers to locals of this call, so it is cancelled and run to its
            // end before they go out of scope.
            client.cancel();
            io.restart();
            io.run();
            return std::string();
        }
        return std::string(buffer.data(), size);
    };
    const std::string empty = ask("");
    EXPECT_NE(empty.find("\"sspi_target\":\"first\""), std::string::npos) << empty;
    {
        const std::lock_guard lock(mutex);
        sspiTarget = "second";
    }
    EXPECT_NE(ask("anything at all").find("\"sspi_target\":\"second\""), std::string::npos);

    // Privileged source ports get no answer (reflection).
    if (::geteuid() == 0) {
        asio::ip::udp::socket low(io);
        low.open(asio::ip::udp::v4());
        boost::system::error_code ec;
        // Tries 1000 down to 901 until one is free. If none is, ec keeps the last error and the
        // check below is left out.
        for (std::uint16_t port = 1000; port > 900; --port) {
            low.bind({asio::ip::address_v4::loopback(), port}, ec);
            if (!ec) {
                break;
            }
        }
        if (!ec) {
            low.send_to(asio::buffer("x", 1), server);
            std::array<char, 64> buffer{};
            asio::ip::udp::endpoint from;
            bool answered = false;
            low.async_receive_from(
                asio::buffer(buffer), from,
                [&](const boost::system::error_code& e, std::size_t) { answered = !e; });
            io.restart();
            // The wait runs its full 300 ms when no answer comes, which is the expected outcome.
            io.run_for(300ms);
            EXPECT_FALSE(answered);
        }
    }
    discovery.Stop();
    EXPECT_FALSE(discovery.Active());
}

}  // namespace
}  // namespace cv::udp_discovery_test
