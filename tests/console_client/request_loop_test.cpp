// The request loop against a scripted server on loopback: it speaks TLS 1.3
// and the frame protocol, answers the key exchange, and then does what each
// test says (bad frames, silence, closing, unasked messages).

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <thread>
#include <vector>

#include "common/model/ecdh.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/kdf.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"
#include "platform/stream.h"
#include "support/test_certificates.h"

namespace cv::request_loop_test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// The server's side of one connection.
class Peer {
  public:
    explicit Peer(asio::ssl::stream<tcp::socket>& stream) : stream_(stream) {}

    TCSDataPacket Read() {
        std::array<std::uint8_t, 8> header{};
        asio::read(stream_, asio::buffer(header));
        const std::uint32_t length = CheckFrameHeader(header, kServerFrameLimits);
        SecureBytes rest(length - 8);
        asio::read(stream_, asio::buffer(rest));
        modes.push_back(static_cast<std::uint32_t>(rest[0]) | rest[1] << 8 | rest[2] << 16 |
                        static_cast<std::uint32_t>(rest[3]) << 24);
        MemoryStream body{std::span<const std::uint8_t>(rest)};
        TCSDataPacket packet;
        packet.LoadFromStream(body, key_);
        codes.push_back(packet.dwRequestType);
        blocks.push_back(packet.GetText() + "|" + packet.GetDataText());
        return packet;
    }
    void Write(const TCSDataPacket& packet) {
        MemoryStream frame;
        packet.SaveToStream(frame, key_, 0);
        WriteRaw(frame.Bytes());
    }
    void WriteRaw(std::span<const std::uint8_t> bytes) {
        asio::write(stream_, asio::buffer(bytes.data(), bytes.size()));
    }
    // Answers a request with result 0 and the given data.
    void Answer(std::string_view data = {}) {
        TCSDataPacket packet = Read();
        packet.dwResult = rcOK;
        packet.SetDataText(data);
        Write(packet);
    }
    // The negotiation and the key exchange, as the server answers them.
    void Handshake() {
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
        key_ = DeriveFileKey(std::string_view(secret.data(), secret.size()), nullptr, kdfLMD, "",
                             4096);
        modes.clear();
        codes.clear();
    }

    std::vector<std::uint32_t> modes;
    std::vector<std::uint32_t> codes;
    std::vector<std::string> blocks;

  private:
    asio::ssl::stream<tcp::socket>& stream_;
    TKey256 key_ = BuiltinKey();
};

// Accepts one connection and runs the script on it in a thread of its own;
// the destructor shuts the sockets down, which ends any read still waiting.
class ScriptedServer {
  public:
    using Script = std::function<void(Peer&)>;

    explicit ScriptedServer(Script script)
        : context_(asio::ssl::context::tls_server),
          acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
        const auto& certs = test::SharedCertificates();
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
                const std::lock_guard lock(mutex_);
                codes_ = peer.codes;
                modes_ = peer.modes;
                blocks_ = peer.blocks;
            } catch (const std::exception&) {
                // The client went away or the test ended the script.
            }
        });
    }
    ~ScriptedServer() { Stop(); }

    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
    void Stop() {
        if (thread_.joinable()) {
            ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
            if (const int socket = socket_.load(); socket >= 0) {
                ::shutdown(socket, SHUT_RDWR);
            }
            thread_.join();
        }
    }
    // What the script's peer read, once the script has ended.
    std::vector<std::uint32_t> Codes() {
        Stop();
        return codes_;
    }
    std::vector<std::uint32_t> Modes() {
        Stop();
        return modes_;
    }
    // Text and data of each request, as "text|data".
    std::vector<std::string> Blocks() {
        Stop();
        return blocks_;
    }

  private:
    asio::io_context io_;
    asio::ssl::context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<int> socket_ = -1;
    std::mutex mutex_;
    std::vector<std::uint32_t> codes_;
    std::vector<std::uint32_t> modes_;
    std::vector<std::string> blocks_;
};

class CallIdle final : public IdleHook {
  public:
    void Idle() override {
        ++turns;
        if (action) {
            action();
        }
    }
    std::function<void()> action;
    int turns = 0;
};

class RecordingViews final : public ViewSink {
  public:
    void Clear(ConsoleView) override {}
    void Populate(ConsoleView) override {}
    void RefreshStatus() override {}
    void BuildNavigation() override {}
    void CancelModalDialogs() override { ++cancelled; }
    int cancelled = 0;
};

class RequestLoop : public ::testing::Test {
  protected:
    // A client connected (TLS, key exchange) to a server running the script
    // after the handshake; the session counts as signed in.
    void Start(const ScriptedServer::Script& script, TransportLimits limits = {}) {
        server_ = std::make_unique<ScriptedServer>([script](Peer& peer) {
            peer.Handshake();
            script(peer);
        });
        client_ = std::make_unique<ConsoleClient>(session_, views_, idle_, clock_, limits);
        TrustSettings trust;
        trust.caFile = test::SharedCertificates().CACert();
        RefuseCertificates refuse;
        client_->Connect("localhost", server_->Port(), trust, refuse);
        session_.loggedIn = true;
        session_.users.Add().SetName("someone");
    }

    // The session ended as a lost connection ends it.
    void ExpectSignedOut() {
        EXPECT_FALSE(session_.loggedIn);
        EXPECT_FALSE(client_->Transport().IsOpen());
        EXPECT_EQ(session_.users.Count(), 0u);
        EXPECT_GE(views_.cancelled, 1);
    }

    ConsoleSession session_;
    RecordingViews views_;
    CallIdle idle_;
    Clock clock_;
    std::unique_ptr<ScriptedServer> server_;
    std::unique_ptr<ConsoleClient> client_;
};

TEST_F(RequestLoop, CompressesAboveTheThresholdOnly) {
    Start([](Peer& peer) {
        peer.Answer();
        peer.Answer();
    });
    // No reloads after the replies: the server answers only these two.
    session_.refreshTag = 1;
    constexpr std::size_t kThreshold = 0x200000;
    const std::string data2(16, 'b');
    client_->Request(rqAddUser, "", std::string(kThreshold - data2.size(), 'a'), data2);
    client_->Request(rqAddUser, "", std::string(kThreshold - data2.size() + 1, 'a'), data2);
    EXPECT_EQ(server_->Modes(), (std::vector<std::uint32_t>{0, pmCompress}));
}

TEST_F(RequestLoop, AGroupsReloadFetchesTheUsersFirst) {
    Start([](Peer& peer) {
        peer.Answer("<ROZazavaInfo><Users/></ROZazavaInfo>");
        peer.Answer("<ROZazavaInfo><Groups/></ROZazavaInfo>");
        // An added user reloads the users list by itself.
        peer.Answer();
        peer.Answer("<ROZazavaInfo><Users/></ROZazavaInfo>");
        peer.Answer();
    });
    client_->SendRefresh(nsGroups);
    client_->Request(rqAddUser, "", "<User/>");
    // The permissions of the selected database, with its key when it is open.
    session_.selectedDatabaseId = "db-1";
    session_.openDatabases["db-1"] = SecureString("00FF");
    client_->SendRefresh(nsPermissions);
    EXPECT_EQ(server_->Codes(), (std::vector<std::uint32_t>{rqGetUsers, rqGetGroups, rqAddUser,
                                                            rqGetUsers, rqGetDatabaseTree}));
    EXPECT_EQ(server_->Blocks().back(), "db-1|00FF");
}

TEST_F(RequestLoop, UnreadableRepliesEndTheConnectionSilently) {
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const auto header = [](std::uint32_t magic, std::uint32_t length) {
        std::vector<std::uint8_t> bytes(8);
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<std::uint8_t>(magic >> (8 * i));
            bytes[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
        }
        return bytes;
    };
    std::vector<std::uint8_t> truncated = header(CSPacketSignature, 100);
    truncated.resize(20);
    const Row rows[] = {
        {"wrong magic", header(0xD4F20015, 12)},
        {"length above the limit", header(CSPacketSignature, 0x10000001)},
        {"length shorter than the header", header(CSPacketSignature, 5)},
        {"length 0", header(CSPacketSignature, 0)},
        {"garbage body",
         [&] {
             auto bytes = header(CSPacketSignature, 16);
             bytes.insert(bytes.end(), {0, 0, 0, 0, 9, 9, 9, 9});
             return bytes;
         }()},
        {"closed mid-frame", truncated},
        {"closed before the reply", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Start([&](Peer& peer) {
            peer.Read();
            peer.WriteRaw(row.bytes);
        });
        EXPECT_THROW(client_->Request(rqGetUsers), EAbort);
        ExpectSignedOut();
        // Nothing more is sent on a connection that is gone.
        EXPECT_THROW(client_->Request(rqGetUsers), EAbort);
        client_.reset();
        server_.reset();
    }
}

TEST_F(RequestLoop, AStalledServerTimesOutWithAMessage) {
    TransportLimits limits;
    limits.read = 300ms;
    // The second read ends when the client gives up and closes.
    Start(
        [](Peer& peer) {
            peer.Read();
            peer.Read();
        },
        limits);
    try {
        client_->Request(rqGetUsers);
        ADD_FAILURE() << "no time-out";
    } catch (const ETransportTimeout& e) {
        EXPECT_EQ(std::string(e.what()), "The server did not answer in time.");
    }
    ExpectSignedOut();
    EXPECT_GT(idle_.turns, 3);
}

TEST_F(RequestLoop, ARequestDuringAWaitFailsAtOnceAndTheReplyGoesToItsOwner) {
    Start([](Peer& peer) {
        TCSDataPacket request = peer.Read();
        std::this_thread::sleep_for(200ms);
        request.SetText("users reply");
        request.SetDataText("<ROZazavaInfo><Users><User Name=\"x\"/></Users></ROZazavaInfo>");
        peer.Write(request);
    });
    int refused = 0;
    idle_.action = [&] {
        try {
            client_->Request(rqGetGroups);
        } catch (const ERequestBusy&) {
            ++refused;
        }
        EXPECT_TRUE(client_->CheckConnection());
    };
    client_->Request(rqGetUsers);
    EXPECT_GT(refused, 0);
    ASSERT_EQ(session_.users.Count(), 1u);
    EXPECT_EQ(session_.users[0].Name(), "x");
    EXPECT_EQ(server_->Codes(), (std::vector<std::uint32_t>{rqGetUsers}));
}

TEST_F(RequestLoop, TheDisconnectActionEndsAWait) {
    // The second read ends when the client closes the connection.
    Start([](Peer& peer) {
        peer.Read();
        peer.Read();
    });
    idle_.action = [&] { client_->Disconnect(); };
    EXPECT_THROW(client_->Request(rqGetUsers), EAbort);
    ExpectSignedOut();
    EXPECT_TRUE(session_.abortRequested);
}

TEST_F(RequestLoop, TheServersNoticeOfADisconnectEndsTheSession) {
    std::atomic<bool> sent = false;
    Start([&](Peer& peer) {
        peer.Answer();
        TCSDataPacket notice;
        notice.dwRequestType = rqDisconnectUser;
        notice.SetText("my-id");
        peer.Write(notice);
        sent = true;
        peer.Read();
    });
    client_->Request(rqPauseServer);
    EXPECT_TRUE(session_.paused);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!sent && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    bool connected = true;
    for (int tick = 0; tick < 100 && connected; ++tick) {
        connected = client_->CheckConnection();
    }
    EXPECT_FALSE(connected);
    ExpectSignedOut();
}

TEST_F(RequestLoop, AClosedConnectionIsFoundByTheConnectionCheck) {
    Start([](Peer& peer) { peer.Answer(); });
    client_->Request(rqContinueServer);
    server_->Stop();
    bool connected = true;
    for (int tick = 0; tick < 100 && connected; ++tick) {
        connected = client_->CheckConnection();
    }
    EXPECT_FALSE(connected);
    ExpectSignedOut();
}

}  // namespace
}  // namespace cv::request_loop_test
