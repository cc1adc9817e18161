/*
 * Asks a named time server for the time with one SNTP packet over UDP and corrects the answer for
 * the travel time. AskTimeServer parses and resolves the name, sends the question and waits until
 * a deadline, handing each datagram to ReadSntpReply, which sorts it into stray, unusable or a
 * time. The transmit stamp of the question ties the two together: a reply counts only if it
 * repeats that stamp bit for bit. Failures come back as text in the answer.
 */
#include "console/models/policies/time_server_check.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include "common/passfile/utils.h"
#include "console/models/common/console_texts.h"
#include "platform/error_codes.h"
#include "platform/random.h"
#include "platform/syserror.h"

namespace cv {
namespace {

constexpr std::size_t kSntpPacketSize = 48;
// Seconds from 1900-01-01 (the NTP era's start) to 1970-01-01.
constexpr std::int64_t kNtpToUnix = 2208988800LL;
constexpr std::uint8_t kModeClient = 3;
constexpr std::uint8_t kModeServer = 4;
constexpr std::uint8_t kVersion = 4;
constexpr std::uint8_t kAlarm = 3;  // leap indicator: the server's clock is not synchronised

// Owns the descriptor and closes it on each return path; it cannot be copied, so the close happens
// once. A failed socket's -1 may be held too.
class SntpSocket {
  public:
    explicit SntpSocket(int fd) noexcept : fd_(fd) {}
    SntpSocket(const SntpSocket&) = delete;
    SntpSocket& operator=(const SntpSocket&) = delete;
    ~SntpSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int Fd() const noexcept { return fd_; }

  private:
    int fd_;
};

// NTP's 64-bit form: seconds since 1900 and a binary fraction.
std::uint64_t ReadTimestamp(const std::uint8_t* p) noexcept {
    // The most significant byte comes first, whatever the machine's own byte order.
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

void WriteTimestamp(std::uint8_t* p, std::uint64_t value) noexcept {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

// Milliseconds since 1970 of an NTP timestamp. Seconds with the top bit
// clear belong to the era that began in 2036.
std::int64_t TimestampToUnixMs(std::uint64_t stamp) noexcept {
    std::int64_t seconds = static_cast<std::int64_t>(stamp >> 32);
    if ((seconds & 0x80000000LL) == 0) {
        seconds += 0x100000000LL;
    }
    const auto fraction = static_cast<std::int64_t>(stamp & 0xFFFFFFFFULL);
    // The fraction counts 1/2^32 seconds, so 0x80000000 gives 500 ms. The product stays below 2^42
    // and cannot overflow.
    return (seconds - kNtpToUnix) * 1000 + ((fraction * 1000) >> 32);
}

std::uint64_t UnixMsToTimestamp(std::int64_t unixMs) noexcept {
    // 1500 ms gives seconds 2208988801 and fraction 0x80000000. The time must not lie before 1970,
    // as a negative remainder would make the fraction negative. The mask below drops the era,
    // which TimestampToUnixMs restores from the top bit.
    const std::int64_t seconds = unixMs / 1000 + kNtpToUnix;
    const std::int64_t fraction = ((unixMs % 1000) << 32) / 1000;
    return (static_cast<std::uint64_t>(seconds & 0xFFFFFFFF) << 32) |
           static_cast<std::uint64_t>(fraction);
}

std::int64_t SystemMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TimeServerAnswer Failure(std::string text) {
    TimeServerAnswer answer;
    answer.error = std::move(text);
    return answer;
}

TimeServerAnswer InvalidData() {
    return Failure(SysErrorMessage(kErrInvalidData));
}

TimeServerAnswer SocketFailure(int err) {
    // A code of 0 falls back to the C library's text for err.
    const std::uint32_t code = OSErrorCode(err);
    return Failure(code != 0 ? SysErrorMessage(code) : std::string(std::strerror(err)));
}

bool ParsePort(std::string_view text, std::uint16_t& port) {
    // Five digits at most keep value within 99999, so it cannot overflow before the range check.
    // port is written only on success, so a caller's default survives a failure.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// The reply is the server's answer to this question: a synchronised server
// in server mode, echoing our transmit time (which keeps a forged or late
// datagram out), with a time of its own.
bool UsableReply(std::span<const std::uint8_t> reply, std::uint64_t sent) {
    // Must come first, as the reads below reach up to byte 47.
    if (reply.size() < kSntpPacketSize) {
        return false;
    }
    // One byte holds three fields: 0x24 splits into leap 0, version 4 and mode 4.
    const std::uint8_t leap = reply[0] >> 6;
    const std::uint8_t version = (reply[0] >> 3) & 7;
    const std::uint8_t mode = reply[0] & 7;
    const std::uint8_t stratum = reply[1];
    return leap != kAlarm && version >= 1 && version <= kVersion && mode == kModeServer &&
           stratum >= 1 && stratum <= 15 && ReadTimestamp(&reply[24]) == sent &&
           ReadTimestamp(&reply[40]) != 0;
}

}  // namespace

// Uses neither clock nor socket; the caller supplies both local times. sent is the exact stamp put
// in the question, sentMs the same moment in milliseconds for the arithmetic.
SntpReading ReadSntpReply(std::span<const std::uint8_t> datagram, std::uint64_t sent,
                          std::int64_t sentMs, std::int64_t arrivedMs) noexcept {
    SntpReading reading;
    if (!UsableReply(datagram, sent)) {
        // A well-formed echo of our question that is unusable is the
        // server's answer; anything else may be a stray datagram.
        if (datagram.size() >= kSntpPacketSize && ReadTimestamp(&datagram[24]) == sent) {
            reading.kind = SntpReplyKind::Unusable;
        }
        return reading;
    }
    const std::int64_t received = TimestampToUnixMs(ReadTimestamp(&datagram[32]));
    const std::int64_t transmitted = TimestampToUnixMs(ReadTimestamp(&datagram[40]));
    // Averaging both directions cancels the travel time if it is equal each way. Sent at 1000,
    // received at 6050, transmitted at 6060 and arrived at 1110 give (5050 + 4950) / 2 = 5000, so
    // the time is 6110.
    const std::int64_t offset = ((received - sentMs) + (transmitted - arrivedMs)) / 2;
    reading.kind = SntpReplyKind::Time;
    reading.unixMs = arrivedMs + offset;
    return reading;
}

// Exactly one colon separates host and port, as in "host:123"; with two or more, as in "::1", the
// whole text is the host. An IPv6 address with a port therefore needs brackets: "[::1]:123".
// Without a port the address keeps its initial one.
std::optional<TimeServerAddress> ParseTimeServer(std::string_view text) {
    text = TrimText(text);
    TimeServerAddress address;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        address.host = std::string(text.substr(1, close - 1));
        const auto rest = text.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !ParsePort(rest.substr(1), address.port))) {
            return std::nullopt;
        }
    } else if (const auto colon = text.find(':');
               colon != std::string_view::npos &&
               text.find(':', colon + 1) == std::string_view::npos) {
        address.host = std::string(text.substr(0, colon));
        if (!ParsePort(text.substr(colon + 1), address.port)) {
            return std::nullopt;
        }
    } else {
        // A bare name, or an IPv6 address without brackets.
        address.host = std::string(text);
    }
    // Catches blank text, "[]" and ":123".
    if (address.host.empty()) {
        return std::nullopt;
    }
    return address;
}

// Blocks the caller. The timeout runs from after the send, so the name lookup is not counted in
// it.
TimeServerAnswer AskTimeServer(std::string_view text, std::chrono::milliseconds timeout) {
    const auto address = ParseTimeServer(text);
    if (!address) {
        return Failure(ConsoleTextWith("strTimeServerBadName", TrimText(text)));
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address->port);
    if (::getaddrinfo(address->host.c_str(), port.c_str(), &hints, &found) != 0 ||
        found == nullptr) {
        return Failure(ConsoleTextWith("strTimeServerUnknown", address->host));
    }
    // Frees the list on each return path; found points into it and is needed until connect. Only
    // the first address is tried.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, &::freeaddrinfo);

    const SntpSocket socket(::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.Fd() < 0) {
        return SocketFailure(errno);
    }
    // Connected, so that only the named server's datagrams reach us.
    if (::connect(socket.Fd(), found->ai_addr, found->ai_addrlen) != 0) {
        return SocketFailure(errno);
    }

    std::array<std::uint8_t, kSntpPacketSize> question{};
    question[0] = (kVersion << 3) | kModeClient;
    const std::int64_t sentMs = SystemMs();
    // The low bits of the fraction are below a microsecond: random ones
    // make the echo hard to guess without changing the time.
    std::uint64_t sent = UnixMsToTimestamp(sentMs);
    // This moves the stamp by less than 16 microseconds, so sentMs still serves for the
    // arithmetic. The echo is compared with the altered value.
    sent = (sent & ~0xFFFFULL) | (RandomUInt32() & 0xFFFF);
    // A server copies these eight bytes to offset 24 of its reply, where UsableReply looks for
    // them.
    WriteTimestamp(&question[40], sent);
    if (::send(socket.Fd(), question.data(), question.size(), 0) !=
        static_cast<ssize_t>(question.size())) {
        return SocketFailure(errno);
    }

    // The steady clock keeps the wait right if the system time is set meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<std::uint8_t, 512> reply{};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Worked out anew each round, so stray datagrams and interruptions do not prolong the
        // wait. Leaving at zero or below also matters because poll waits without end on a negative
        // timeout.
        if (left.count() <= 0) {
            return Failure(ConsoleText("strTimeServerNoAnswer"));
        }
        pollfd wait{socket.Fd(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return SocketFailure(errno);
        }
        if (ready == 0) {
            // The next round finds the deadline passed and reports that no answer came.
            continue;
        }
        const ssize_t got = ::recv(socket.Fd(), reply.data(), reply.size(), 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            // A refused port shows as an error on the connected socket.
            return SocketFailure(errno);
        }
        // The arrival time is read right after recv, since a delay here would shift the result by
        // half its length.
        const SntpReading reading = ReadSntpReply(
            std::span<const std::uint8_t>(reply.data(), static_cast<std::size_t>(got)), sent,
            sentMs, SystemMs());
        if (reading.kind == SntpReplyKind::Stray) {
            continue;
        }
        if (reading.kind == SntpReplyKind::Unusable) {
            return InvalidData();
        }
        TimeServerAnswer answer;
        answer.ok = true;
        answer.unixMs = reading.unixMs;
        return answer;
    }
}

}  // namespace cv
