#pragma once
// A blocking TLS 1.3 client that speaks the frame protocol, for tests.

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "common/model/ecdh.h"
#include "common/passfile/kdf.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/secure.h"

namespace cv::test {

class TestClient {
  public:
    // A source address other than loopback's own (127.0.0.2, ...) makes the
    // server see a non-local peer; a receive buffer of that many bytes, fixed
    // before the connection is made, holds back what the server can send
    // ahead of the client's reads.
    explicit TestClient(std::uint16_t port,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                        std::string_view sourceAddress = {}, int receiveBuffer = 0);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    TKey256& Key() noexcept { return key_; }

    void SendRaw(std::span<const std::uint8_t> bytes);
    void Send(const TCSDataPacket& packet, std::uint32_t mode = 0);

    // The next frame, or nothing when the server closed the connection (or
    // no frame came within the time-out).
    std::optional<TCSDataPacket> Receive();

    // Sends the request and returns its reply; no reply raises.
    TCSDataPacket Exchange(const TCSDataPacket& request, std::uint32_t mode = 0);
    TCSDataPacket Request(std::uint32_t code, std::string_view text, std::string_view data = {},
                          std::uint32_t mode = 0);

    // True when the server has closed the connection (end of stream, not a time-out).
    bool ClosedByServer();

    boost::system::error_code LastError() const noexcept { return lastError_; }

  private:
    // The socket and TLS stream stay out of this header: Asio is costly to
    // compile in every test that talks to a server.
    struct Connection;

    std::unique_ptr<Connection> connection_;
    TKey256 key_;
    boost::system::error_code lastError_;
};

TCSDataPacket RequestPacket(std::uint32_t code, std::string_view text, std::string_view data = {},
                            std::string_view data2 = {});

// A sign-in request (code rqLoginWindows, rqLoginServerManager, ...) as the
// clients send it; extraJson adds members to the client description.
TCSDataPacket LoginRequest(std::uint32_t code, std::string_view user, std::string_view password,
                           std::string_view extraJson = {});

// What every real client does once TLS is up: negotiation with mode 2, a key
// pair of its own, the key exchange; the client's later frames go under the
// derived key. Raises when the server refuses a step. Any client with the
// test client's Request and Key will do.
template <typename Client>
void ExchangeKeys(Client& client) {
    const TCSDataPacket negotiated = client.Request(rqNegotiateTransport, "2");
    if (negotiated.dwResult != rcOK) {
        throw std::runtime_error("negotiation refused: " + negotiated.GetText());
    }
    TECDH mine;
    mine.Initialize();
    mine.SetPeerKey(negotiated.GetDataText());
    const SecureString secret = mine.GetCommonSecret();
    const TCSDataPacket exchanged = client.Request(rqExchangeKey, "", mine.GetPublicKey());
    if (exchanged.GetText() != "OK") {
        throw std::runtime_error("key exchange refused: " + exchanged.GetText());
    }
    client.Key() =
        DeriveFileKey(std::string_view(secret.data(), secret.size()), nullptr, kdfLMD, "", 4096);
}

}  // namespace cv::test
