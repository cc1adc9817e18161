/*
 * A blocking console client for tests, over TLS 1.3 to the loopback address. The constructor
 * connects and completes the handshake, after which packets are saved with the built-in key, sent
 * as frames and read back one at a time. Reads have a time limit, built from an asynchronous read
 * on a private io_context; connecting and writing have none. A failed read leaves its error in
 * lastError_, which Exchange turns into an exception.
 */
#include "support/test_client.h"

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>
#include <string>

#include "common/model/ecdh.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/kdf.h"
#include "common/wire/request_codes.h"
#include "platform/stream.h"

namespace cv::test {

namespace {

// One context for every client: making one costs more than a handshake.
boost::asio::ssl::context& ClientContext() {
    static boost::asio::ssl::context context = [] {
        boost::asio::ssl::context made(boost::asio::ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(made.native_handle(), TLS1_3_VERSION);
        // The server's certificate is not checked, so a test needs no authority set up on the
        // client side.
        made.set_verify_mode(boost::asio::ssl::verify_none);
        return made;
    }();
    return context;
}

}  // namespace

struct TestClient::Connection {
    explicit Connection(std::chrono::milliseconds limit) : timeout(limit) {}

    // A read that gives up after the time-out (the stream is unusable then).
    boost::system::error_code ReadWithTimeout(boost::asio::mutable_buffer buffer) {
        boost::system::error_code result = boost::asio::error::timed_out;
        bool done = false;
        boost::asio::async_read(stream, buffer,
                                [&](const boost::system::error_code& ec, std::size_t) {
                                    result = ec;
                                    done = true;
                                });
        // An io_context that has run out of work stays stopped, and without the restart the next
        // run would return at once.
        io.restart();
        io.run_for(timeout);
        if (!done) {
            boost::system::error_code ignored;
            // The pending handler refers to this function's locals and the caller's buffer. It is
            // cancelled and then run to its end before returning, or it could write to memory that
            // is gone.
            stream.lowest_layer().cancel(ignored);
            io.restart();
            io.run();
            // The cancelled handler has stored its own error here; the caller should see a
            // time-out.
            result = boost::asio::error::timed_out;
        }
        return result;
    }

    // Declared before the stream, which uses it, so that it is destroyed after it.
    boost::asio::io_context io;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream{io, ClientContext()};
    std::chrono::milliseconds timeout;
};

TestClient::TestClient(std::uint16_t port, std::chrono::milliseconds timeout,
                       std::string_view sourceAddress, int receiveBuffer)
    : connection_(std::make_unique<Connection>(timeout)), key_(BuiltinKey()) {
    auto& socket = connection_->stream.lowest_layer();
    // Options and a source address need an open socket. Otherwise connect opens it by itself.
    if (!sourceAddress.empty() || receiveBuffer > 0) {
        socket.open(boost::asio::ip::tcp::v4());
    }
    if (receiveBuffer > 0) {
        // Set before connecting, because TCP settles its window scaling during the connection
        // set-up.
        socket.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer));
    }
    if (!sourceAddress.empty()) {
        // Port 0 lets the system choose the source port; only the address is fixed.
        socket.bind({boost::asio::ip::make_address_v4(sourceAddress), 0});
    }
    socket.connect({boost::asio::ip::address_v4::loopback(), port});
    connection_->stream.handshake(boost::asio::ssl::stream_base::client);
}

TestClient::~TestClient() = default;

void TestClient::SendRaw(std::span<const std::uint8_t> bytes) {
    boost::asio::write(connection_->stream, boost::asio::buffer(bytes.data(), bytes.size()));
}

void TestClient::Send(const TCSDataPacket& packet, std::uint32_t mode) {
    MemoryStream stream;
    packet.SaveToStream(stream, key_, mode);
    SendRaw(stream.Bytes());
}

std::optional<TCSDataPacket> TestClient::Receive() {
    std::array<std::uint8_t, 8> header{};
    auto ec = connection_->ReadWithTimeout(boost::asio::buffer(header));
    if (ec) {
        lastError_ = ec;
        return std::nullopt;
    }
    const std::uint32_t length = CheckFrameHeader(header, kConsoleFrameLimits);
    // The length in the header counts the 8 header bytes already read: a frame of 20 leaves 12 to
    // read. The time limit starts anew for this second read.
    SecureBytes rest(length - 8);
    ec = connection_->ReadWithTimeout(boost::asio::buffer(rest));
    if (ec) {
        lastError_ = ec;
        return std::nullopt;
    }
    MemoryStream body{std::span<const std::uint8_t>(rest)};
    TCSDataPacket packet;
    packet.LoadFromStream(body, key_);
    return packet;
}

TCSDataPacket TestClient::Request(std::uint32_t code, std::string_view text, std::string_view data,
                                  std::uint32_t mode) {
    return Exchange(RequestPacket(code, text, data), mode);
}

TCSDataPacket TestClient::Exchange(const TCSDataPacket& request, std::uint32_t mode) {
    // Replies are not matched to requests: the next frame to arrive is taken as the answer, so
    // earlier replies must have been read first.
    Send(request, mode);
    auto reply = Receive();
    if (!reply) {
        throw std::runtime_error("no reply: " + lastError_.message());
    }
    return std::move(*reply);
}

TCSDataPacket RequestPacket(std::uint32_t code, std::string_view text, std::string_view data,
                            std::string_view data2) {
    TCSDataPacket request;
    request.dwRequestType = code;
    request.SetText(text);
    request.SetDataText(data);
    request.SetData2Text(data2);
    return request;
}

TCSDataPacket LoginRequest(std::uint32_t code, std::string_view user, std::string_view password,
                           std::string_view extraJson) {
    std::string text = R"({"version":"18.0.1","platform":"test")";
    // The extra text is pasted in as bare members without braces: "a":1 gives an object ending in
    // ,"a":1}.
    if (!extraJson.empty()) {
        text += ",";
        text += extraJson;
    }
    // The user name travels in the first data block and the password in the second.
    return RequestPacket(code, text + "}", user, password);
}

bool TestClient::ClosedByServer() {
    std::array<std::uint8_t, 1> byte{};
    const auto ec = connection_->ReadWithTimeout(boost::asio::buffer(byte));
    // A time-out gives false, and so does a byte that arrives, which is then lost to a later
    // Receive. A close without the TLS goodbye and a reset both count as closed.
    return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated ||
           ec == boost::asio::error::connection_reset;
}

}  // namespace cv::test
