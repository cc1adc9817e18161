#pragma once
// A scripted console server on loopback: it speaks TLS 1.3 and the frame
// protocol, and a test's script answers each request as it likes (or sends
// bad frames, stays silent, closes). Shared by the request loop's tests and
// the typed calls' table.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/wire/packet.h"
#include "platform/secure.h"

namespace cv::test {

// The server's side of one connection.
class Peer {
  public:
    using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
    explicit Peer(Stream& stream);

    // Reads one request and records its mode, code and blocks.
    TCSDataPacket Read();
    void Write(const TCSDataPacket& packet);
    void WriteRaw(std::span<const std::uint8_t> bytes);
    // Answers a request with result 0 and the given data.
    void Answer(std::string_view data = {});
    // The negotiation and the key exchange, as the server answers them.
    void Handshake();

    std::vector<std::uint32_t> modes;
    std::vector<std::uint32_t> codes;
    // Text and data of each request, as "text|data".
    std::vector<std::string> blocks;
    // Each request's second data block.
    std::vector<std::string> seconds;

  private:
    Stream& stream_;
    TKey256 key_;
};

// Accepts one connection and runs the script on it in a thread of its own;
// the destructor shuts the sockets down, which ends any read still waiting.
class ScriptedServer {
  public:
    using Script = std::function<void(Peer&)>;

    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const;
    void Stop();
    // What the script's peer read, once the script has ended.
    std::vector<std::uint32_t> Codes();
    std::vector<std::uint32_t> Modes();
    // Text and data of each request, as "text|data".
    std::vector<std::string> Blocks();
    std::vector<std::string> Seconds();

  private:
    boost::asio::io_context io_;
    boost::asio::ssl::context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<int> socket_ = -1;
    std::mutex mutex_;
    std::vector<std::uint32_t> codes_;
    std::vector<std::uint32_t> modes_;
    std::vector<std::string> blocks_;
    std::vector<std::string> seconds_;
};

}  // namespace cv::test
