/*
 * Connects to a server on the loopback interface, completes a TLS handshake and exchanges
 * encrypted packets from the calling thread. Request builds a packet, sends it through Send and
 * SendRaw, then waits in Receive for the next frame. Reads run as asynchronous operations on a
 * private io_context, which is what lets them time out. Both directions share one key, and a
 * failed Receive leaves its error for LastError.
 */
#pragma once
// A blocking TLS 1.3 client that speaks the frame protocol, for tests.

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/packet.h"
#include "platform/stream.h"

namespace cv::test {

// Connect, handshake and writes block without using the time-out, which governs reads only.
// Construction throws if connecting or the handshake fails.
class TestClient {
  public:
    // A source address other than loopback's own (127.0.0.2, ...) makes the
    // server see a non-local peer.
    explicit TestClient(std::uint16_t port,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                        std::string_view sourceAddress = {})
        : key_(BuiltinKey()), timeout_(timeout) {
        if (!sourceAddress.empty()) {
            auto& socket = stream_.lowest_layer();
            socket.open(boost::asio::ip::tcp::v4());
            // The source address must be bound before connecting; port 0 leaves the choice of
            // local port to the system.
            socket.bind({boost::asio::ip::make_address_v4(sourceAddress), 0});
        }
        stream_.lowest_layer().connect({boost::asio::ip::address_v4::loopback(), port});
        stream_.handshake(boost::asio::ssl::stream_base::client);
    }

    // Returned by reference so that a test can replace the key; the new value then serves both
    // Send and Receive.
    TKey256& Key() noexcept { return key_; }

    void SendRaw(std::span<const std::uint8_t> bytes) {
        boost::asio::write(stream_, boost::asio::buffer(bytes.data(), bytes.size()));
    }

    void Send(const TCSDataPacket& packet, std::uint32_t mode = 0) {
        MemoryStream stream;
        packet.SaveToStream(stream, key_, mode);
        SendRaw(stream.Bytes());
    }

    // The next frame, or nothing when the server closed the connection (or
    // no frame came within the time-out).
    std::optional<TCSDataPacket> Receive() {
        // The two reads are timed separately, so one call can wait up to twice the time-out, 10
        // seconds with the default.
        std::array<std::uint8_t, 8> header{};
        auto ec = ReadWithTimeout(boost::asio::buffer(header));
        if (ec) {
            lastError_ = ec;
            return std::nullopt;
        }
        const std::uint32_t length = CheckFrameHeader(header, kConsoleFrameLimits);
        // The length counts the 8 header bytes already read: a frame of 40 leaves 32 to fetch.
        SecureBytes rest(length - 8);
        ec = ReadWithTimeout(boost::asio::buffer(rest));
        if (ec) {
            lastError_ = ec;
            return std::nullopt;
        }
        MemoryStream body{std::span<const std::uint8_t>(rest)};
        TCSDataPacket packet;
        packet.LoadFromStream(body, key_);
        return packet;
    }

    TCSDataPacket Request(std::uint32_t code, std::string_view text, std::string_view data = {},
                          std::uint32_t mode = 0) {
        TCSDataPacket packet;
        packet.dwRequestType = code;
        packet.SetText(text);
        packet.SetDataText(data);
        Send(packet, mode);
        // The next frame is taken as the answer without being matched to the request, so read any
        // earlier pending reply first.
        auto reply = Receive();
        if (!reply) {
            throw std::runtime_error("no reply: " + lastError_.message());
        }
        return std::move(*reply);
    }

    // True when the server has closed the connection (end of stream, not a time-out).
    bool ClosedByServer() {
        std::array<std::uint8_t, 1> byte{};
        const auto ec = ReadWithTimeout(boost::asio::buffer(byte));
        // The three codes cover a proper TLS shutdown, a connection dropped without one, and a
        // reset. If a byte arrives instead, it is consumed and the result is false.
        return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated ||
               ec == boost::asio::error::connection_reset;
    }

    boost::system::error_code LastError() const { return lastError_; }

  private:
    // A read that gives up after the time-out (the stream is unusable then).
    boost::system::error_code ReadWithTimeout(boost::asio::mutable_buffer buffer) {
        boost::system::error_code result = boost::asio::error::timed_out;
        bool done = false;
        boost::asio::async_read(stream_, buffer,
                                [&](const boost::system::error_code& ec, std::size_t) {
                                    result = ec;
                                    done = true;
                                });
        // An io_context that has run out of work stays stopped, so without this the second read on
        // a client would return at once and look like a time-out.
        io_.restart();
        io_.run_for(timeout_);
        if (!done) {
            boost::system::error_code ignored;
            stream_.lowest_layer().cancel(ignored);
            io_.restart();
            // The handler refers to locals of this function and the read to the caller's buffer,
            // so the cancelled operation must finish before returning. The handler may overwrite
            // result on the way, hence the assignment below.
            io_.run();
            result = boost::asio::error::timed_out;
        }
        return result;
    }

    boost::asio::io_context io_;
    // One context for every client: making one costs more than a handshake.
    static boost::asio::ssl::context& ClientContext() {
        static boost::asio::ssl::context context = [] {
            boost::asio::ssl::context made(boost::asio::ssl::context::tls_client);
            // The handshake fails if the server cannot offer TLS 1.3.
            SSL_CTX_set_min_proto_version(made.native_handle(), TLS1_3_VERSION);
            // The handshake succeeds whichever certificate the server presents, so tests need not
            // load the authority here.
            made.set_verify_mode(boost::asio::ssl::verify_none);
            return made;
        }();
        return context;
    }

    // Declared after io_, which it uses: members are built in this order and destroyed in reverse.
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_{io_, ClientContext()};
    TKey256 key_;
    std::chrono::milliseconds timeout_;
    boost::system::error_code lastError_;
};

}  // namespace cv::test
