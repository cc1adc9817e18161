/*
 * Plays the server's side of one TLS connection on the loopback address, driven by a test's script
 * on a thread of its own. The script gets a Peer, which reads and writes packets under the current
 * key and records what it read. When the script returns, the records move to the ScriptedServer,
 * whose getters stop and join the thread before reading them.
 */
#include "support/scripted_server.h"

#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/model/ecdh.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/kdf.h"
#include "common/wire/request_codes.h"
#include "platform/stream.h"
#include "support/test_certificates.h"

namespace cv::test {

namespace asio = boost::asio;
using asio::ip::tcp;

Peer::Peer(Stream& stream) : stream_(stream), key_(BuiltinKey()) {}

// The length in the header counts its own 8 bytes, so the rest is that much shorter. The mode is
// taken from the raw bytes before the packet is decoded with the key.
TCSDataPacket Peer::Read() {
    std::array<std::uint8_t, 8> header{};
    asio::read(stream_, asio::buffer(header));
    const std::uint32_t length = CheckFrameHeader(header, kServerFrameLimits);
    SecureBytes rest(length - 8);
    asio::read(stream_, asio::buffer(rest));
    // Little-endian: the bytes 01 02 00 00 give 0x0201, or 513. The top byte is widened to
    // unsigned before its shift, which could overflow a signed int.
    modes.push_back(static_cast<std::uint32_t>(rest[0]) | rest[1] << 8 | rest[2] << 16 |
                    static_cast<std::uint32_t>(rest[3]) << 24);
    MemoryStream body{std::span<const std::uint8_t>(rest)};
    TCSDataPacket packet;
    packet.LoadFromStream(body, key_);
    codes.push_back(packet.dwRequestType);
    blocks.push_back(packet.GetText() + "|" + packet.GetDataText());
    seconds.push_back(packet.GetData2Text());
    return packet;
}

void Peer::Write(const TCSDataPacket& packet) {
    MemoryStream frame;
    packet.SaveToStream(frame, key_, 0);
    WriteRaw(frame.Bytes());
}

// Sends the bytes as they are, with no packet encoding or key.
void Peer::WriteRaw(std::span<const std::uint8_t> bytes) {
    asio::write(stream_, asio::buffer(bytes.data(), bytes.size()));
}

void Peer::Answer(std::string_view data) {
    // The request itself becomes the reply, so fields not set here go back as the client sent
    // them.
    TCSDataPacket packet = Read();
    packet.dwResult = rcOK;
    packet.SetDataText(data);
    Write(packet);
}

void Peer::Handshake() {
    TECDH mine;
    mine.Initialize();
    TCSDataPacket negotiate = Read();
    negotiate.SetText(std::to_string(mine.NID()));
    negotiate.SetDataText(mine.GetPublicKey());
    Write(negotiate);
    TCSDataPacket exchange = Read();
    mine.SetPeerKey(exchange.GetDataText());
    exchange.SetText("OK");
    exchange.ClearData();
    Write(exchange);
    const SecureString secret = mine.GetCommonSecret();
    // Changed only after the second reply is written, since that reply still goes out under the
    // old key.
    key_ = DeriveFileKey(std::string_view(secret.data(), secret.size()), nullptr, kdfLMD, "", 4096);
    // Drops the handshake's records, so index 0 is the first request after it.
    modes.clear();
    codes.clear();
    blocks.clear();
    seconds.clear();
}

// Port 0 lets the system pick a free port. The acceptor already listens before the thread starts,
// so a client can connect as soon as the constructor returns.
ScriptedServer::ScriptedServer(Script script)
    : context_(asio::ssl::context::tls_server),
      acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    const auto& certs = SharedCertificates();
    context_.use_certificate_chain_file(certs.ServerCert().string());
    context_.use_private_key_file(certs.ServerKey().string(), asio::ssl::context::pem);
    thread_ = std::thread([this, script = std::move(script)] {
        try {
            asio::ssl::stream<tcp::socket> stream(io_, context_);
            acceptor_.accept(stream.lowest_layer());
            socket_ = stream.lowest_layer().native_handle();
            stream.handshake(asio::ssl::stream_base::server);
            Peer peer(stream);
            script(peer);
            // Reached only when the script returns normally; after an exception the records stay
            // unset.
            const std::lock_guard lock(mutex_);
            codes_ = peer.codes;
            modes_ = peer.modes;
            blocks_ = peer.blocks;
            seconds_ = peer.seconds;
        } catch (const std::exception&) {
            // The client went away or the test ended the script.
        }
    });
}

ScriptedServer::~ScriptedServer() {
    Stop();
}

std::uint16_t ScriptedServer::Port() const {
    return acceptor_.local_endpoint().port();
}

void ScriptedServer::Stop() {
    // Shutting the sockets down wakes a thread blocked in accept or read, so the join can finish.
    // After the join further calls do nothing.
    if (thread_.joinable()) {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        if (const int socket = socket_.load(); socket >= 0) {
            ::shutdown(socket, SHUT_RDWR);
        }
        thread_.join();
    }
}

// Call it once the client is done, as stopping can cut a running script short.
std::vector<std::uint32_t> ScriptedServer::Codes() {
    Stop();
    return codes_;
}

std::vector<std::uint32_t> ScriptedServer::Modes() {
    Stop();
    return modes_;
}

std::vector<std::string> ScriptedServer::Blocks() {
    Stop();
    return blocks_;
}

std::vector<std::string> ScriptedServer::Seconds() {
    Stop();
    return seconds_;
}

}  // namespace cv::test
