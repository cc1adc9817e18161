#pragma once
// The time-server test of the server policies: one SNTP (RFC 4330) question
// to the server the administrator names, answered by the server's time or by
// a text saying why there is none. Unauthenticated, like every SNTP client;
// it only shows the administrator that the server answers, nothing is set
// from it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cv {

inline constexpr std::uint16_t kSntpPort = 123;
inline constexpr std::chrono::milliseconds kSntpTimeout{1000};

struct TimeServerAnswer {
    bool ok = false;
    // Milliseconds since 1970-01-01 UTC of the server's clock, corrected by
    // half the round trip; set when ok.
    std::int64_t unixMs = 0;
    // Why there is no time; set when not ok.
    std::string error;
};

// The host text split into host and port: "name", "name:port", "[v6]:port"
// or a bare IPv6 address; no port given is port 123. Nothing for a text
// whose port is no number from 1 to 65535.
struct TimeServerAddress {
    std::string host;
    std::uint16_t port = kSntpPort;
};
std::optional<TimeServerAddress> ParseTimeServer(std::string_view text);

// A datagram read as the answer to the question whose transmit stamp was
// sent (at sentMs), arriving at arrivedMs: another datagram (Stray, to be
// ignored), the server's answer without a usable time (Unusable), or the
// server's time corrected by half the round trip. Reads only the first 48
// bytes, and those only when the datagram has them.
enum class SntpReplyKind { Stray, Unusable, Time };
struct SntpReading {
    SntpReplyKind kind = SntpReplyKind::Stray;
    std::int64_t unixMs = 0;
};
SntpReading ReadSntpReply(std::span<const std::uint8_t> datagram, std::uint64_t sent,
                          std::int64_t sentMs, std::int64_t arrivedMs) noexcept;

// Asks the server once and waits at most the time-out for its answer. Never
// raises; an answer that is no usable server reply is the text of "the data
// is invalid".
TimeServerAnswer AskTimeServer(std::string_view text,
                               std::chrono::milliseconds timeout = kSntpTimeout);

}  // namespace cv
