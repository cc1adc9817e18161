// The time-server test against a responder on a loopback port: a good
// answer, silence, answers that are no usable time, and a closed port.

#include "console/models/policies/time_server_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/sntp_responder.h"

namespace cv::time_server_check_test {
namespace {

using namespace std::chrono_literals;

using test::SntpReply;
using test::SntpResponder;

// Runs AskTimeServer against an SntpResponder built anew for each reply kind, then against a port
// that has just been closed. The caller passes a text address and reads the outcome from the
// answer's ok, unixMs and error fields, so a failure is a text to compare and not an exception to
// catch. ParseTimeServer is checked by itself with a table of texts, without a socket.
TEST(TimeServerCheck, AGoodAnswerGivesTheServersTime) {
    for (const SntpReply reply : {SntpReply::Good, SntpReply::StrayThenGood}) {
        SntpResponder responder(reply);
        const TimeServerAnswer answer = AskTimeServer(responder.Address());
        ASSERT_TRUE(answer.ok) << answer.error;
        // The server's clock, give or take the loopback round trip.
        EXPECT_NEAR(static_cast<double>(answer.unixMs), 1'900'000'000'000.0, 1000.0);
    }
}

TEST(TimeServerCheck, FailuresSayWhyWithinTheTimeOut) {
    struct Case {
        SntpReply reply;
        const char* error;
    };
    const Case cases[] = {
        {SntpReply::Unsynchronised, "The data is invalid."},
        {SntpReply::KissOfDeath, "The data is invalid."},
        // Not an answer to this question: ignored, so the wait runs out.
        {SntpReply::WrongEcho, "The time server did not answer within one second."},
        {SntpReply::Silent, "The time server did not answer within one second."},
    };
    for (const Case& c : cases) {
        SntpResponder responder(c.reply);
        const auto started = std::chrono::steady_clock::now();
        // The silent cases last as long as the wait, so a short one is passed.
        const TimeServerAnswer answer = AskTimeServer(responder.Address(), 300ms);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, c.error);
        // This leaves 1.7 s of slack over the 300 ms wait: it catches a call that hangs, not one
        // that is slightly late.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }

    // A port nobody listens on is refused at once.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zeroed, so sin_port is 0 and bind lets the system pick a free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads this as the buffer's size before it writes the picked port into address;
    // the number is still known after close.
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    const TimeServerAnswer refused =
        AskTimeServer("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error.empty());

    // 70000 does not fit 16 bits; cut down it would be port 4464, so it must be refused.
    const TimeServerAnswer badPort = AskTimeServer("127.0.0.1:70000");
    EXPECT_EQ(badPort.error, "\"127.0.0.1:70000\" is no time server's name or address.");
}

TEST(TimeServerCheck, HostTextsNameHostAndPort) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        std::uint16_t port;
    };
    // Without brackets, a text with several colons is all host and gets port 123. A colon with no
    // port, or port 0, is refused and does not fall back to 123.
    const Case cases[] = {
        {"pool.example", "pool.example", 123},
        {" ntp.example:1123 ", "ntp.example", 1123},
        {"[::1]:124", "::1", 124},
        {"[::1]", "::1", 123},
        {"fe80::1", "fe80::1", 123},
        {"ntp.example:", nullptr, 0},
        {"ntp.example:0", nullptr, 0},
        {"[::1", nullptr, 0},
        {"   ", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = ParseTimeServer(c.text);
        // Stops the test on a mismatch, so the host comparison below is never made with a null
        // c.host.
        ASSERT_EQ(address.has_value(), c.host != nullptr);
        if (address) {
            EXPECT_EQ(address->host, c.host);
            EXPECT_EQ(address->port, c.port);
        }
    }
}

}  // namespace
}  // namespace cv::time_server_check_test
