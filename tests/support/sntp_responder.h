/*
 * Answers at most one UDP datagram from a thread of its own. The constructor binds the socket and
 * learns its port before starting the thread, so a question sent right afterwards waits in the
 * socket. Serve builds a correct answer first and then spoils the one field that the chosen reply
 * calls for.
 */
#pragma once
// A time server on a loopback port that answers one SNTP question the way
// a test asks: well, not at all, or with an answer that is no usable time.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <thread>

namespace cv::test {

// Seconds from 1900 to 1970: 70 years with 17 leap days are 25567 days of 86400 seconds.
inline constexpr std::int64_t kSntpEraToUnix = 2208988800LL;

enum class SntpReply { Good, Silent, Unsynchronised, KissOfDeath, WrongEcho, StrayThenGood };

// Answers one question on 127.0.0.1 as the reply says; gives up after 3 s.
class SntpResponder {
  public:
    explicit SntpResponder(SntpReply reply, std::int64_t unixSeconds = 1'900'000'000)
        : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        // The address was bound with port 0, so the system picked a free port, which is read back
        // here.
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, reply, unixSeconds] { Serve(reply, unixSeconds); });
    }
    ~SntpResponder() {
        // The thread still uses the socket, so it must end before the close. With no question
        // sent, this waits for the rest of the 3 seconds.
        thread_.join();
        ::close(fd_);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    void Serve(SntpReply reply, std::int64_t unixSeconds) {
        pollfd wait{fd_, POLLIN, 0};
        if (::poll(&wait, 1, 3000) != 1) {
            return;
        }
        std::array<std::uint8_t, 64> question{};
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const ssize_t got = ::recvfrom(fd_, question.data(), question.size(), 0,
                                       reinterpret_cast<sockaddr*>(&peer), &size);
        // A plain SNTP question has 48 bytes. The 64-byte buffer lets a longer one show its excess
        // instead of being cut to 48.
        if (got != 48 || reply == SntpReply::Silent) {
            return;
        }
        std::array<std::uint8_t, 48> answer{};
        // Leap indicator 0, version 4, mode 4 (server): 0x24.
        answer[0] = (0 << 6) | (4 << 3) | 4;
        answer[1] = 2;
        // The client's transmit timestamp returns as the originate timestamp, by which a client
        // matches an answer to its question.
        std::copy_n(&question[40], 8, &answer[24]);
        const auto seconds = static_cast<std::uint32_t>(unixSeconds + kSntpEraToUnix);
        // Big-endian seconds go into both the receive and the transmit timestamp; their fractions
        // stay zero.
        for (int i = 0; i < 4; ++i) {
            answer[32 + i] = answer[40 + i] = static_cast<std::uint8_t>(seconds >> (24 - 8 * i));
        }
        switch (reply) {
            case SntpReply::Unsynchronised:
                // Leap indicator 3 means an unsynchronised clock; the first byte becomes 0xE4.
                answer[0] |= 3 << 6;
                break;
            case SntpReply::KissOfDeath:
                answer[1] = 0;
                break;
            case SntpReply::WrongEcho:
                answer[24] ^= 0xFF;
                break;
            case SntpReply::StrayThenGood: {
                std::array<std::uint8_t, 48> stray = answer;
                // Only the last echoed byte differs. The stray goes out first, and the untouched
                // answer follows after the switch.
                stray[31] ^= 1;
                ::sendto(fd_, stray.data(), stray.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                         size);
                break;
            }
            default:
                break;
        }
        ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer), size);
    }

    int fd_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace cv::test
