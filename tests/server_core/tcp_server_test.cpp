/*
 * Runs a real server on a loopback port and talks to it through TLS clients or bare sockets, to
 * check framing, key exchange, limits, time-outs, pushes and the session index. A test registers
 * its handlers, starts the server, connects, waits until the server counts the connection, and
 * only then picks its context and binds a fake account, which stands for a finished sign-in. The
 * server accepts and closes on its own threads, so results are polled with a bound instead of read
 * once. The event and debug logs serve as a second witness of what the server did.
 */
#include "server/core/tcp_server.h"
#include "server/core/server_state.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <arpa/inet.h>
#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <future>
#include <thread>

#include "common/model/ecdh.h"
#include "common/passfile/kdf.h"
#include "common/wire/request_codes.h"
#include "platform/event_log.h"
#include "platform/syserror.h"
#include "server/core/connection.h"
#include "server/core/dispatcher.h"
#include "server/core/server_log.h"
#include "server/core/text_store.h"
#include "server/core/tls_setup.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "support/test_client.h"

namespace cv::tcp_server_test {
namespace {

using namespace std::chrono_literals;

// The first value chooses the address families: 0 both, 1 IPv4, 2 IPv6, and other values give no
// listener. Two equal ports become one binding, as a second bind of the same address would fail.
// The order counts in the comparison: IPv4 comes before IPv6, and the manager's port before the
// other.
TEST(ListenerBindings, FollowTheIpVersionAndThePorts) {
    struct Case {
        int ipv;
        int srvMan;
        int number;
        std::vector<ListenerBinding> expected;
    };
    const Case cases[] = {
        {0, 25018, 25018, {{false, 25018}, {true, 25018}}},
        {0, 25018, 25019, {{false, 25018}, {false, 25019}, {true, 25018}, {true, 25019}}},
        {1, 25018, 25018, {{false, 25018}}},
        {1, 25018, 25019, {{false, 25018}, {false, 25019}}},
        {2, 25018, 25018, {{true, 25018}}},
        {2, 25018, 25019, {{true, 25018}, {true, 25019}}},
        {3, 25018, 25018, {}},
        {-1, 25018, 25019, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ListenerBindings(c.ipv, c.srvMan, c.number), c.expected)
            << "IPv " << c.ipv << " ports " << c.srvMan << "/" << c.number;
    }
}

// An account bound to a connection, as the sign-in will bind one.
class FakeAccount : public SessionAccount {
  public:
    FakeAccount(std::string id, bool disabled, std::string database)
        : id_(std::move(id)), disabled_(disabled), database_(std::move(database)) {}
    std::string ID() const override { return id_; }
    std::string Name() const override { return "name-" + id_; }
    bool Disabled() const override { return disabled_; }
    // Knows a single open database, matched exactly, which is enough to tell receivers of a push
    // from the rest.
    bool HasOpenDatabase(std::string_view name) const override { return name == database_; }
    void Disconnected() override { disconnected = true; }
    // Atomic because the server may set it on one of its threads while the test reads it.
    std::atomic<bool> disconnected{false};

  private:
    std::string id_;
    bool disabled_;
    std::string database_;
};

class TcpServerTest : public ::testing::Test {
  protected:
    // Starts the server on loopback with the given options, a thread count of 0 meaning 2 I/O
    // threads or 4 workers here. Handlers are registered on dispatcher_ before this call, so no
    // request can arrive while the table is still changing.
    void StartServer(TcpServerOptions options = {}) {
        options.loopbackOnly = true;
        options.ioThreads = options.ioThreads != 0 ? options.ioThreads : 2;
        options.workerThreads = options.workerThreads != 0 ? options.workerThreads : 4;
        const auto& certs = test::SharedCertificates();
        server_ = std::make_unique<TcpServer>(
            MakeServerTlsContext({certs.ServerCert(), certs.ServerKey()}, {}), dispatcher_, options,
            &log_, nullptr);
        // Port 0 lets the system choose a free port, so parallel test runs do not collide; the
        // chosen one is read back from the server.
        server_->Start({{false, 0}});
        port_ = server_->LocalPorts().at(0);
    }

    // A client's constructor can return before the server has counted it, and a close is noticed
    // later still, so this polls for up to 5 seconds (500 times 10 ms). A failing ASSERT leaves
    // only this helper; the calling test goes on.
    void WaitForConnections(std::size_t count) {
        for (int i = 0; i < 500 && server_->ConnectionCount() != count; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(server_->ConnectionCount(), count);
    }

    // The context of the connection accepted as number index (0 first).
    TCVContext& ContextAt(std::size_t index) {
        // Call WaitForConnections first: at() throws when fewer connections exist. Indexes shift
        // when an earlier connection ends, so the second connection becomes number 0 once the
        // first is gone.
        std::vector<TCVContext*> contexts;
        server_->ForEachContext([&](TCVContext& c) { contexts.push_back(&c); });
        return *contexts.at(index);
    }

    test::TempFolder folder_;
    MemoryEventLog events_;
    ServerLog log_{events_, folder_.Path()};
    TextStore texts_;
    ServerState state_;
    TRequestDispatcher dispatcher_{state_, texts_, &log_,
                                   [] { return std::string("{\"q\":\"1\"}"); }};
    // Declared after the dispatcher and the logs, so the server is destroyed while what its
    // threads use still exists.
    std::unique_ptr<TcpServer> server_;
    std::uint16_t port_ = 0;
};

// Walks the whole key agreement from the client's side and then sends an enciphered request
// without having signed in. The refusal names the request type, which shows that the server could
// decode the frame with the agreed key.
TEST_F(TcpServerTest, KeyExchangeThenAnEncipheredRequestGetsTheSessionRefusal) {
    StartServer();
    test::TestClient client(port_);
    const TCSDataPacket negotiated = client.Request(rqNegotiateTransport, "2");
    EXPECT_EQ(negotiated.dwResult, rcOK);
    EXPECT_EQ(negotiated.GetText(), std::to_string(kTransportCurveNID));
    // The literal pins the value sent to clients; a changed constant would pass the line above but
    // not this one.
    EXPECT_EQ(negotiated.GetText(), "684");
    EXPECT_EQ(negotiated.GetDataText().rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);

    TECDH mine;
    mine.Initialize();
    // Each side combines its own private key with the other's public key and arrives at the same
    // secret, so the secret itself is never sent.
    mine.SetPeerKey(negotiated.GetDataText());
    const SecureString secret = mine.GetCommonSecret();
    const TCSDataPacket exchanged = client.Request(rqExchangeKey, "", mine.GetPublicKey());
    EXPECT_EQ(exchanged.dwResult, rcOK);
    EXPECT_EQ(exchanged.GetText(), "OK");
    EXPECT_EQ(exchanged.dwDataSize(), 0u);

    // The client changes its key only after the OK has been read. The derivation has to match the
    // server's in each argument, or the next frame could not be decoded.
    client.Key() =
        DeriveFileKey(std::string_view(secret.data(), secret.size()), nullptr, kdfLMD, "", 4096);
    const TCSDataPacket refused = client.Request(rqGetAllInfo, "", "", pmEncryptCBC | pmCompress);
    EXPECT_EQ(refused.dwRequestType, rqGetAllInfo);
    EXPECT_EQ(refused.dwResult, rcFailed);
    EXPECT_EQ(refused.GetText(), "A network error occurred. Please reconnect and try again.");
    EXPECT_TRUE(client.ClosedByServer());
    WaitForConnections(0);
}

// Each block uses a connection of its own, because a refusal here ends the connection it is sent
// on.
TEST_F(TcpServerTest, NegotiationAndKeyExchangeRefusals) {
    StartServer();
    {
        test::TestClient client(port_);
        // Protocol "1" is accepted without a public key in the reply, and the connection then
        // answers a server query in plain.
        const TCSDataPacket reply = client.Request(rqNegotiateTransport, "1");
        EXPECT_EQ(reply.dwResult, rcOK);
        EXPECT_EQ(reply.GetText(), "1");
        EXPECT_EQ(reply.dwDataSize(), 0u);
        const TCSDataPacket query = client.Request(rqServerQuery, "");
        EXPECT_EQ(query.GetDataText(), "{\"q\":\"1\"}");
    }
    for (const char* text : {"", "0", "x"}) {
        test::TestClient client(port_);
        const TCSDataPacket reply = client.Request(rqNegotiateTransport, text);
        EXPECT_EQ(reply.dwResult, rcError);
        EXPECT_EQ(reply.GetText(), "Not supported transport protocol.");
        EXPECT_TRUE(client.ClosedByServer()) << text;
    }
    {
        test::TestClient client(port_);
        // 0x10000 is 65,536 bytes, one more than the longest key text that passes the size check.
        const TCSDataPacket reply = client.Request(rqExchangeKey, "", std::string(0x10000, 'k'));
        EXPECT_EQ(reply.dwResult, rcError);
        EXPECT_EQ(reply.GetText(), "Size may not exceed 64K.");
        EXPECT_TRUE(client.ClosedByServer());
    }
    {
        // 0xFFFF bytes pass the size check; the key itself is then refused.
        test::TestClient client(port_);
        const TCSDataPacket reply = client.Request(rqExchangeKey, "", std::string(0xFFFF, 'k'));
        EXPECT_EQ(reply.dwResult, rcError);
        EXPECT_NE(reply.GetText(), "Size may not exceed 64K.");
    }
    {
        test::TestClient client(port_);
        TECDH mine;
        mine.Initialize();
        // Negotiation creates the server's half of the key pair and the exchange uses it up, so a
        // second exchange without a new negotiation has nothing to work with.
        client.Request(rqNegotiateTransport, "2");
        EXPECT_EQ(client.Request(rqExchangeKey, "", mine.GetPublicKey()).GetText(), "OK");
        // Plain frames read the same under any key.
        TCSDataPacket second;
        second.dwRequestType = rqExchangeKey;
        second.SetDataText(mine.GetPublicKey());
        client.Send(second);
        auto reply = client.Receive();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->dwResult, rcError);
        EXPECT_EQ(reply->GetText(), "AContext.FECDH not initilaized.");
        EXPECT_TRUE(client.ClosedByServer());
    }
}

TEST_F(TcpServerTest, BadFramesEndTheirConnectionAndOthersAreStillServed) {
    log_.SetDebugMode(true);
    log_.OpenDebugLog();
    StartServer();
    // Connected before the bad frames are sent and used after them, so it shows that the server
    // outlived them all and not merely that it accepts new clients.
    test::TestClient bystander(port_);
    // Writes signature and length as little-endian words, then filler. The length counts these 8
    // header bytes too, so length 12 goes with 4 bytes of filler and 40 with 32.
    const auto frame = [](std::uint32_t signature, std::uint32_t length, std::size_t extra) {
        std::vector<std::uint8_t> bytes;
        for (const std::uint32_t word : {signature, length}) {
            for (int i = 0; i < 4; ++i) {
                bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
            }
        }
        bytes.resize(bytes.size() + extra, 0xAB);
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Each frame is wrong in one way. The first has an acceptable length, so the signature alone
    // is at fault; 0x100001 and 0x40000001 are each one byte past their limit; the last has a good
    // header and fails only when its body is decoded.
    const Case cases[] = {
        {"wrong signature", frame(0xD4F20015, 12, 4)},
        {"length 0", frame(CSPacketSignature, 0, 4)},
        {"length 11", frame(CSPacketSignature, 11, 3)},
        {"above the limit before sign-in", frame(CSPacketSignature, 0x100001, 16)},
        {"above 1 GiB", frame(CSPacketSignature, 0x40000001, 16)},
        {"undecodable body", frame(CSPacketSignature, 40, 32)},
    };
    for (const Case& c : cases) {
        test::TestClient client(port_);
        client.SendRaw(c.bytes);
        EXPECT_FALSE(client.Receive().has_value()) << c.name;
        // The same close can reach the client in three forms: an orderly end, a TCP end without
        // the TLS closing message, or a reset, which happens when the server closes with bytes
        // still unread.
        EXPECT_TRUE(client.LastError() == boost::asio::error::eof ||
                    client.LastError() == boost::asio::ssl::error::stream_truncated ||
                    client.LastError() == boost::asio::error::connection_reset)
            << c.name << ": " << client.LastError().message();
    }
    EXPECT_EQ(bystander.Request(rqNegotiateTransport, "1").dwResult, rcOK);
    // Closed before reading, so that the file holds everything that was written.
    log_.CloseDebugLog();
    const std::string debug = test::ReadTextFile(log_.DebugLogPath());
    const std::string lengthError = "TdmServer.IdTCPServer1Execute: " + SysErrorMessage(24);
    std::size_t count = 0;
    for (auto at = debug.find(lengthError); at != std::string::npos;
         at = debug.find(lengthError, at + 1)) {
        ++count;
    }
    // The four frames with a bad length: 0, 11, above the limit before sign-in, and above 1 GiB.
    // The wrong signature and the undecodable body do not log this error.
    EXPECT_EQ(count, 4u) << debug;
    EXPECT_NE(debug.find("TdmServer.IdTCPServer1Execute: Operation aborted"), std::string::npos);
}

TEST_F(TcpServerTest, BlockedAddressGetsOneRefusal) {
    StartServer();
    // The filter returns true for an address that may connect, so this one turns away just the
    // test's own address.
    server_->SetConnectionFilter([](const std::string& address) { return address != "127.0.0.1"; });
    test::TestClient client(port_);
    // The client has sent no request, so the refusal comes unasked. It carries the type of a
    // sign-in request.
    auto reply = client.Receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->dwRequestType, rqLoginWindows);
    EXPECT_EQ(reply->dwResult, rcError);
    EXPECT_EQ(reply->GetText(), kBlockedAddressText);
    EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(TcpServerTest, ConnectionWithoutSignInIsClosedAfterTheLoginTimeout) {
    TcpServerOptions options;
    options.connection.loginTimeout = 300ms;
    StartServer(options);
    test::TestClient signedIn(port_);
    WaitForConnections(1);
    auto account = std::make_shared<FakeAccount>("a", false, "db");
    // Binding an account takes the connection out of the login time-out. The idle client,
    // otherwise the same, is the one that gets closed.
    ContextAt(0).SetClient(account, rqLoginWindows, "alice");
    test::TestClient idle(port_);
    EXPECT_TRUE(idle.ClosedByServer());
    WaitForConnections(1);
    EXPECT_EQ(signedIn.Request(rqNegotiateTransport, "1").dwResult, rcOK);
}

// Each row but the last differs from a receiving client in one respect: the client type, a
// disabled account or another database. The last row would qualify by its values and is left out
// because it is the sender.
TEST_F(TcpServerTest, PushesReachOnlyOtherEnabledPushingClientsOfTheDatabase) {
    StartServer();
    struct Peer {
        std::uint32_t clientType;
        bool disabled;
        const char* database;
        bool receives;
    };
    const Peer peers[] = {
        {rqLoginWindows, false, "db", true},        {rqLoginWindowsCE, false, "db", true},
        {rqLoginServerManager, false, "db", false}, {rqLoginWindows, true, "db", false},
        {rqLoginWindows, false, "other", false},    {rqLoginWindows, false, "db", false},  // sender
    };
    std::vector<std::unique_ptr<test::TestClient>> clients;
    for (std::size_t i = 0; i < std::size(peers); ++i) {
        // The short time-out is how long the test waits for each push that must not come.
        clients.push_back(std::make_unique<test::TestClient>(port_, 300ms));
        // Waiting after each connect keeps index i in the server equal to row i of the table.
        WaitForConnections(i + 1);
        ContextAt(i).SetClient(
            std::make_shared<FakeAccount>(std::to_string(i), peers[i].disabled, peers[i].database),
            peers[i].clientType, "user" + std::to_string(i));
    }
    TCSDataPacket push;
    // The flag is set on purpose: clients must receive the type without it, as the check for
    // 0x18101 below shows.
    push.dwRequestType = rqOfflineFlag | 0x18101;
    push.SetText("changed");
    server_->BroadcastToDatabaseClients(ContextAt(std::size(peers) - 1), push, "db");
    for (std::size_t i = 0; i < std::size(peers); ++i) {
        auto received = clients[i]->Receive();
        EXPECT_EQ(received.has_value(), peers[i].receives) << i;
        if (received) {
            EXPECT_EQ(received->dwRequestType, 0x18101u);
            EXPECT_EQ(received->GetText(), "changed");
        }
    }
}

// The notice depends on the account: an anonymous connection gets an empty packet of type 0, a
// signed-in one gets rqDisconnectUser with the account's ID. In both cases the connection is
// closed once the notice has gone out.
TEST_F(TcpServerTest, DropWithNoticeSendsAnEmptyPacketWithoutAnAccount) {
    StartServer();
    test::TestClient anonymous(port_);
    WaitForConnections(1);
    test::TestClient signedIn(port_);
    WaitForConnections(2);
    auto account = std::make_shared<FakeAccount>("{ID-1}", false, "db");
    ContextAt(1).SetClient(account, rqLoginWindows, "bob");

    DropConnection(ContextAt(0), true, &log_);
    auto notice = anonymous.Receive();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->dwRequestType, 0u);
    EXPECT_EQ(notice->dwTextSize(), 0u);
    EXPECT_TRUE(anonymous.ClosedByServer());
    WaitForConnections(1);

    // The anonymous connection has left, so the signed-in one is now number 0.
    TCVContext& context = ContextAt(0);
    DropConnection(context, true, &log_);
    notice = signedIn.Receive();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->dwRequestType, rqDisconnectUser);
    EXPECT_EQ(notice->GetText(), "{ID-1}");
    EXPECT_TRUE(signedIn.ClosedByServer());
    EXPECT_TRUE(account->disconnected);
    EXPECT_FALSE(context.SignedIn());
}

TEST_F(TcpServerTest, AWriteThatDoesNotFinishClosesTheConnection) {
    TcpServerOptions options;
    options.connection.writeTimeout = 300ms;
    StartServer(options);
    test::TestClient stalled(port_);
    WaitForConnections(1);
    // Holding the connection keeps its context valid for the loop below, even if the server gives
    // the connection up before the loop is done.
    const auto connection = server_->Connections().at(0);
    TCVContext& context = connection->Context();
    // The client never reads; the socket buffers fill and the write stalls.
    TCSDataPacket big;
    big.lpData.assign(0x100000, 0x5A);
    MemoryStream stream;
    big.SaveToStream(stream, context.TransportKey(), 0);
    const auto bytes = stream.Bytes();
    // 32 frames of 1 MiB each, far more than the socket buffers take. The frame is serialized once
    // and copied for each send, because SendStream takes over the bytes it is given.
    for (int i = 0; i < 32; ++i) {
        context.SendStream(SecureBytes(bytes.begin(), bytes.end()));
    }
    WaitForConnections(0);
}

// More than the send buffer of the server's socket may grow to beside a
// client's small receive buffer; random, so that no compression makes it
// smaller.
const std::string& BigAnswer() {
    static const std::string big = [] {
        // 8 MiB. The seed is fixed, so each run sends the same bytes and a failure can be
        // repeated.
        std::string bytes(8u << 20, '\0');
        std::uint32_t seed = 11;
        for (char& byte : bytes) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat in short cycles, so the top byte is used.
            // The first step from seed 11 gives 3548745448, whose top byte is 0xD3.
            byte = static_cast<char>(seed >> 24);
        }
        return bytes;
    }();
    return big;
}

constexpr int kSmallReceiveBuffer = 64 << 10;

// The worker that answers a request writes the answer itself as far as the
// socket takes it at once. An answer the socket cannot take whole goes on
// from where that write stopped: read as the client's small receive buffer
// lets it, it arrives whole and the connection goes on.
TEST_F(TcpServerTest, AnAnswerTheSocketCannotTakeAtOnceGoesOnFromWhereItStopped) {
    // This handler only fills in the packet and returns true; the reply is sent for it. The
    // sign-in handlers in later tests call SendReply themselves.
    dispatcher_.Register(rqGetUsers, [](TCVContext&, TCSDataPacket& packet) -> bool {
        packet.SetDataText(BigAnswer());
        return true;
    });
    StartServer();
    test::TestClient client(port_, 30s, {}, kSmallReceiveBuffer);
    WaitForConnections(1);
    // rqGetUsers needs a signed-in connection; without an account the request would be refused
    // before it reached the handler.
    ContextAt(0).SetClient(std::make_shared<FakeAccount>("a", false, "db"), rqLoginWindows, "al");
    // The second round shows that the partial write left the stream in step: a lost or doubled
    // byte would spoil the next frame.
    for (int round = 0; round < 2; ++round) {
        const TCSDataPacket reply = client.Request(rqGetUsers, "");
        ASSERT_EQ(reply.dwResult, rcOK);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 8 MiB.
        EXPECT_TRUE(reply.GetDataText() == BigAnswer());
    }
    EXPECT_EQ(client.Request(rqNegotiateTransport, "1").dwResult, rcOK);
}

// The rest of such an answer, never read, is given up after the write
// timeout, as any write is.
TEST_F(TcpServerTest, AnAnswerTheClientNeverReadsClosesTheConnection) {
    dispatcher_.Register(rqGetUsers, [](TCVContext&, TCSDataPacket& packet) -> bool {
        packet.SetDataText(BigAnswer());
        return true;
    });
    TcpServerOptions options;
    options.connection.writeTimeout = 300ms;
    StartServer(options);
    test::TestClient stalled(port_, 5s, {}, kSmallReceiveBuffer);
    WaitForConnections(1);
    ContextAt(0).SetClient(std::make_shared<FakeAccount>("b", false, "db"), rqLoginWindows, "bl");
    // Sends without receiving, so the answer fills the client's small buffer and then the
    // server's, and the rest of the write stalls.
    stalled.Send(test::RequestPacket(rqGetUsers, ""));
    WaitForConnections(0);
}

// The timeout is of one write, not of a connection that keeps writing:
// answers, each written at once, go on over several timeouts' time.
TEST_F(TcpServerTest, WritesThatEachFinishKeepTheConnectionPastTheWriteTimeout) {
    TcpServerOptions options;
    options.connection.writeTimeout = 100ms;
    StartServer(options);
    test::TestClient client(port_);
    // Five time-outs long, 500 ms in all. A timer started once and not reset by finished writes
    // would close the connection within the loop.
    const auto until = std::chrono::steady_clock::now() + 5 * options.connection.writeTimeout;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(client.Request(rqNegotiateTransport, "1").dwResult, rcOK);
    }
}

// A plain TCP connection from a loopback address; the server refuses it
// by closing it at once, or accepts it and waits for the TLS handshake.
class PlainConnection {
  public:
    PlainConnection(std::uint16_t port, const char* source) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            throw std::runtime_error("cannot connect");
        }
    }
    ~PlainConnection() { ::close(fd_); }
    // Owns the descriptor, so a copy would close it twice.
    PlainConnection(const PlainConnection&) = delete;
    PlainConnection& operator=(const PlainConnection&) = delete;

    // True once the server has closed it.
    bool Closed() const {
        // Looks without waiting. Nothing to read means the connection is still open; when
        // something is there, recv tells an end (0) or a reset (negative) from real data. Data
        // would be consumed by the look, which does not matter for a peer that never speaks.
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 0) != 1) {
            return false;
        }
        char byte = 0;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
    }

  private:
    int fd_ = -1;
};

// Polls for up to 5 seconds until at least the expected number are closed and returns the last
// count. It is counted afresh in each pass, and it may exceed the expected number, so callers
// compare it exactly.
std::size_t ClosedCount(const std::vector<std::unique_ptr<PlainConnection>>& connections,
                        std::size_t expected) {
    std::size_t closed = 0;
    for (int i = 0; i < 500; ++i) {
        closed = 0;
        for (const auto& connection : connections) {
            closed += connection->Closed() ? 1 : 0;
        }
        if (closed >= expected) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    return closed;
}

TEST_F(TcpServerTest, ConnectionsNotSignedInAreLimitedPerAddressAndInAll) {
    TcpServerOptions options;
    // Small limits, so that a handful of sockets reaches them: 4 per address and 6 in all.
    options.preSignInPerAddress = 4;
    options.preSignInTotal = 6;
    // The silent peers here stay until they are closed for the counts.
    options.connection.handshakeTimeout = 60s;
    StartServer(options);
    // Counts events by a piece of their text, which lets the test require that a repeated refusal
    // is logged once and not once per connection.
    const auto warnings = [&](std::string_view word) {
        std::size_t count = 0;
        for (const auto& entry : events_.Entries()) {
            count += entry.text.find(word) != std::string::npos ? 1 : 0;
        }
        return count;
    };

    // A flood from one address: four wait for their handshake, the rest are
    // closed at once, and the refusals are logged once.
    std::vector<std::unique_ptr<PlainConnection>> flood;
    for (int i = 0; i < 10; ++i) {
        flood.push_back(std::make_unique<PlainConnection>(port_, "127.0.0.1"));
    }
    EXPECT_EQ(ClosedCount(flood, 6), 6u);
    WaitForConnections(4);
    EXPECT_EQ(warnings("from 127.0.0.1 that have not signed in reached 4"), 1u);

    // Another address is served, and signing in takes it out of the count.
    test::TestClient client(port_, 5000ms, "127.0.0.2");
    EXPECT_EQ(client.Request(rqNegotiateTransport, "1").dwResult, rcOK);
    // Four of the flood and this client. The handshake alone does not take a connection out of the
    // count; binding an account does.
    EXPECT_EQ(server_->PreSignInCount(), 5u);
    // Number 4 is the client, as the four surviving flood connections were accepted before it.
    ContextAt(4).SetClient(std::make_shared<FakeAccount>("a", false, "db"), rqLoginWindows, "al");
    EXPECT_EQ(server_->PreSignInCount(), 4u);

    // The total: two more fit; the next ones get in too, and the oldest
    // connections not signed in make room for them.
    std::vector<std::unique_ptr<PlainConnection>> more;
    more.push_back(std::make_unique<PlainConnection>(port_, "127.0.0.3"));
    more.push_back(std::make_unique<PlainConnection>(port_, "127.0.0.3"));
    // Six not signed in, which is exactly the total, plus the signed-in client.
    WaitForConnections(7);
    more.push_back(std::make_unique<PlainConnection>(port_, "127.0.0.4"));
    more.push_back(std::make_unique<PlainConnection>(port_, "127.0.0.4"));
    // Six were closed on arrival and two more now make room, the oldest of those waiting. The four
    // newer connections must stay open.
    EXPECT_EQ(ClosedCount(flood, 8), 8u);
    WaitForConnections(7);
    for (const auto& connection : more) {
        EXPECT_FALSE(connection->Closed());
    }
    // The two left of the flood and the four in "more".
    EXPECT_EQ(server_->PreSignInCount(), 6u);
    EXPECT_EQ(warnings("Connections that have not signed in reached 6; the oldest"), 1u);

    // Once the flood ends its address is served again.
    flood.clear();
    WaitForConnections(5);
    EXPECT_EQ(server_->PreSignInCount(), 4u);
    test::TestClient again(port_);
    EXPECT_EQ(again.Request(rqNegotiateTransport, "1").dwResult, rcOK);
    EXPECT_EQ(client.Request(rqNegotiateTransport, "1").dwResult, rcOK);
}

TEST_F(TcpServerTest, IdlePeersFromManyAddressesCannotKeepAClientOut) {
    TcpServerOptions options;
    options.preSignInPerAddress = 8;
    options.preSignInTotal = 32;
    options.connection.handshakeTimeout = 2000ms;
    StartServer(options);
    // A flood that fills the total from four addresses and never says a word.
    std::vector<std::unique_ptr<PlainConnection>> flood;
    // Each address stays at its own limit of 8, so only the total of 32 is in play.
    for (const char* source : {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"}) {
        for (int i = 0; i < 8; ++i) {
            flood.push_back(std::make_unique<PlainConnection>(port_, source));
        }
    }
    WaitForConnections(32);
    EXPECT_EQ(server_->PreSignInCount(), 32u);

    // A client still gets in, and is served.
    test::TestClient client(port_, 5000ms, "127.0.0.20");
    EXPECT_EQ(client.Request(rqNegotiateTransport, "1").dwResult, rcOK);
    // One place was needed, so one idle peer had to go.
    EXPECT_EQ(ClosedCount(flood, 1), 1u);

    // Peers that never finish their handshake are closed long before the
    // sign-in time-out; the client that did stays.
    EXPECT_EQ(ClosedCount(flood, flood.size()), flood.size());
    WaitForConnections(1);
    EXPECT_EQ(client.Request(rqNegotiateTransport, "1").dwResult, rcOK);
}

// A connection its client has closed no longer counts against its address,
// even while its last request still runs; an office behind one address that
// reconnects is never refused for connections it no longer has.
TEST_F(TcpServerTest, ConnectionsTheirClientsClosedLeaveTheCountAtOnce) {
    // The handlers hold what they use, and the server stops before the test
    // ends, however it ends.
    std::promise<void> release;
    // Shared ownership, and the future captured by value below, keep what the handler uses alive
    // even if it still runs while the test's locals are being destroyed.
    const auto waiting = std::make_shared<std::atomic<int>>(0);
    dispatcher_.Register(rqLoginWindows, [waiting, released = release.get_future().share()](
                                             TCVContext& context, TCSDataPacket& packet) {
        ++*waiting;
        released.wait();
        SendReply(context, packet);
        return true;
    });
    // Lets the blocked handlers go first and stops the server afterwards; in the other order the
    // stop could wait for handlers that nobody releases. It is created after the server, as it
    // keeps a reference to it.
    struct Releaser {
        std::promise<void>& promise;
        TcpServer& server;
        ~Releaser() {
            try {
                promise.set_value();
            } catch (const std::future_error&) {
            }
            server.Stop();
        }
    };
    TcpServerOptions options;
    options.preSignInPerAddress = 4;
    options.preSignInTotal = 100;
    // Four workers will be blocked by the waiting handlers, which leaves four for the clients that
    // come back.
    options.workerThreads = 8;
    StartServer(options);
    const Releaser releaser{release, *server_};
    {
        std::vector<std::unique_ptr<test::TestClient>> gone;
        for (int i = 0; i < 4; ++i) {
            gone.push_back(std::make_unique<test::TestClient>(port_, 5000ms, "127.0.0.6"));
            gone.back()->Send(test::RequestPacket(rqLoginWindows, "x"));
        }
        // The handlers must really be running before the clients close; otherwise the test would
        // not cover connections whose request is still in progress.
        for (int i = 0; i < 1000 && *waiting < 4; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(*waiting, 4);
    }
    // Clients that close and come back at once, as many as the limit.
    std::atomic<int> served{0};
    {
        // The threads are joined at the end of this block, so the count read afterwards is final.
        std::vector<std::jthread> clients;
        for (int c = 0; c < 4; ++c) {
            clients.emplace_back([&] {
                for (int round = 0; round < 10; ++round) {
                    try {
                        test::TestClient client(port_, 5000ms, "127.0.0.6");
                        // Adds 1 for a good answer. A refused connection throws instead, and the
                        // exception is caught inside the thread, since one that left it would end
                        // the process; the refusal then shows as a total below 40.
                        served += client.Request(rqNegotiateTransport, "1").dwResult == rcOK;
                    } catch (const std::exception&) {
                    }
                }
            });
        }
    }
    EXPECT_EQ(served, 40);
    for (const auto& entry : events_.Entries()) {
        EXPECT_EQ(entry.text.find("have not signed in reached"), std::string::npos) << entry.text;
    }
}

// The first 64 KiB of a plain frame of the request that announces length.
std::vector<std::uint8_t> FrameStart(std::uint32_t code, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(8 + 0x10000, 0);
    const auto put = [&](std::size_t at, std::uint32_t word) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
        }
    };
    // Both header words, then the start of the body: the mode at offset 8 and the request code at
    // offset 12. The code thus arrives in the first piece, and the server can judge the announced
    // length long before the rest could come.
    put(0, CSPacketSignature);
    put(4, length);
    put(8, 0);  // mode word: plain
    put(12, code);
    return bytes;
}

TEST_F(TcpServerTest, AFrameLongerThanItsRequestMayBeIsRefusedBeforeItIsBuffered) {
    StartServer();
    struct Case {
        std::uint32_t code;
        std::uint32_t announced;
        bool refused;
    };
    // The announced lengths are 1 MiB, 48 MiB, 512 MiB and 128 MiB, while no more than 64 KiB of
    // the body is sent. The same 1 MiB is refused with and without the offline flag, so the flag
    // does not change a request's limit.
    const Case cases[] = {
        {rqLockEntry, 0x100000, true},  // three blocks of 255 bytes at most
        {rqLockEntry | rqOfflineFlag, 0x100000, true},
        {0x18FFFF, 0x100000, true},           // unknown: a text at most
        {rqImportEntries, 0x3000000, false},  // 64 MiB of data may come
        {rqSetIcon, 0x20000000, true},        // more than any request holds
        {rqSetIcon, 0x8000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.announced));
        // The time-out is short because in the accepted cases the server simply waits for more
        // data and sends nothing.
        test::TestClient client(port_, 1000ms);
        WaitForConnections(1);
        // Without an account the limit before sign-in would refuse the large frames by itself, and
        // the limits per request would go untested.
        ContextAt(0).SetClient(std::make_shared<FakeAccount>("a", false, "db"), rqLoginWindows,
                               "al");
        client.SendRaw(FrameStart(c.code, c.announced));
        EXPECT_EQ(client.ClosedByServer(), c.refused);
        if (c.refused) {
            WaitForConnections(0);
        }
    }
}

TEST_F(TcpServerTest, ALongCompressedFrameIsReadWholeAndAnswered) {
    StartServer();
    test::TestClient client(port_);
    // 196,608 bytes: longer than one piece of 64 KiB, yet below the limit before sign-in.
    std::string data(0x30000, '\0');
    std::uint32_t seed = 7;
    for (char& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 24);
    }
    // Random data does not shrink: the frame is far longer than its first
    // piece. It is read whole and answered (a refusal, as the negotiation
    // wants no data), where a frame refused unread gets no answer.
    EXPECT_NO_THROW(client.Request(rqNegotiateTransport, "1", data, pmCompress));
}

TEST_F(TcpServerTest, AHandlersErrorIsAnsweredAndTheConnectionGoesOn) {
    dispatcher_.Register(rqLoginMobile, [](TCVContext&, TCSDataPacket&) -> bool {
        throw Exception("before broke");
    });
    dispatcher_.Register(rqGetUsers, [](TCVContext&, TCSDataPacket& packet) -> bool {
        // Set before the throw to check that a half-built answer is not sent; the reply must carry
        // no data.
        packet.SetDataText("half done");
        throw Exception("session broke");
    });
    StartServer();
    test::TestClient client(port_);
    TCSDataPacket reply = client.Request(rqLoginMobile, "x");
    EXPECT_EQ(reply.dwRequestType, rqLoginMobile);
    EXPECT_EQ(reply.dwResult, rcError);
    EXPECT_EQ(reply.GetText(), "before broke");

    WaitForConnections(1);
    ContextAt(0).SetClient(std::make_shared<FakeAccount>("a", false, "db"), rqLoginWindows, "al");
    // The handler was registered without the flag and is found all the same, and the reply keeps
    // the flag so that the client can match it to its request.
    reply = client.Request(rqGetUsers | rqOfflineFlag, "y");
    EXPECT_EQ(reply.dwRequestType, rqGetUsers | rqOfflineFlag);
    EXPECT_EQ(reply.dwResult, rcError);
    EXPECT_EQ(reply.GetText(), "session broke");
    EXPECT_EQ(reply.dwDataSize(), 0u);
    // Shows that the error left the connection open and usable.
    EXPECT_EQ(client.Request(rqNegotiateTransport, "1").dwResult, rcOK);
}

// A handler that raises what nothing on the way expects ends its own
// connection, on the I/O thread and on a worker alike, with one event;
// the server runs on for everyone else.
TEST_F(TcpServerTest, WhatAHandlerRaisesUnexpectedlyEndsOnlyItsConnection) {
    // An int is not derived from std::exception, so handlers that catch by that type do not see
    // it.
    dispatcher_.Register(rqServerQuery, [](TCVContext&, TCSDataPacket&) -> bool { throw 7; });
    dispatcher_.Register(rqLoginMobile, [](TCVContext&, TCSDataPacket&) -> bool { throw 8; });
    TcpServerOptions options;
    // With one thread of each kind, a thread lost to the exception would leave nobody to serve the
    // last client.
    options.ioThreads = 1;
    options.workerThreads = 1;
    StartServer(options);
    {
        // Answered where it arrives, on the I/O thread.
        test::TestClient client(port_);
        test::ExchangeKeys(client);
        client.Send(test::RequestPacket(rqServerQuery, ""), pmEncryptCBC);
        EXPECT_TRUE(client.ClosedByServer());
    }
    {
        // Answered on the worker.
        test::TestClient client(port_);
        client.Send(test::RequestPacket(rqLoginMobile, "x"));
        EXPECT_TRUE(client.ClosedByServer());
    }
    test::TestClient other(port_);
    EXPECT_EQ(other.Request(rqNegotiateTransport, "1").dwResult, rcOK);
    std::size_t faults = 0;
    for (const auto& entry : events_.Entries()) {
        faults += entry.text.find(kConnectionFaultText) != std::string::npos ? 1 : 0;
    }
    // One event for each of the two raised values.
    EXPECT_EQ(faults, 2u);
    WaitForConnections(1);
}

// One I/O thread and one worker: a request that may wait holds the worker
// and nothing else, so the handshake and the server query of other
// connections are still answered; the waiting one is answered when let go.
TEST_F(TcpServerTest, ARequestThatWaitsHoldsUpNoOtherConnection) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> waiting{false};
    dispatcher_.Register(rqLoginWindows, [&](TCVContext& context, TCSDataPacket& packet) {
        // Set before blocking, so the test knows that the single worker is taken and not merely
        // that a request is on its way.
        waiting = true;
        released.wait();
        packet.SetText("late");
        SendReply(context, packet);
        return true;
    });
    // Lets the handler go however the test ends, before the server stops.
    struct Releaser {
        std::promise<void>& promise;
        ~Releaser() {
            try {
                promise.set_value();
            } catch (const std::future_error&) {
            }
        }
    };
    TcpServerOptions options;
    options.ioThreads = 1;
    options.workerThreads = 1;
    StartServer(options);
    const Releaser releaser{release};

    test::TestClient slow(port_);
    slow.Send(test::RequestPacket(rqLoginWindows, "x"));
    for (int i = 0; i < 500 && !waiting; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(waiting);
    // Each pass needs a new TLS handshake, a key exchange and a query, and all of them have to
    // finish while the worker is still held.
    for (int i = 0; i < 3; ++i) {
        test::TestClient other(port_);
        test::ExchangeKeys(other);
        EXPECT_EQ(other.Request(rqServerQuery, "", "", pmEncryptCBC).GetDataText(),
                  "{\"q\":\"1\"}");
    }
    // The Releaser sets the same promise again when the test ends; the future_error this raises is
    // what it catches.
    release.set_value();
    const auto late = slow.Receive();
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->GetText(), "late");
}

TEST_F(TcpServerTest, SessionsAreFoundByTheirAccount) {
    StartServer();
    std::vector<std::unique_ptr<test::TestClient>> clients;
    for (std::size_t i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<test::TestClient>(port_, 300ms));
        WaitForConnections(i + 1);
    }
    const auto sessionsOf = [&](std::string_view id) {
        std::vector<TCVContext*> found;
        server_->ForEachSessionOf(id, [&](TCVContext& c) { found.push_back(&c); });
        return found;
    };
    // Holding the connections keeps their contexts valid for the pointer comparisons below, even
    // after a connection has ended.
    const auto held = server_->Connections();
    std::vector<TCVContext*> c;
    for (const auto& connection : held) {
        c.push_back(&connection->Context());
    }
    auto shared = std::make_shared<FakeAccount>("a", false, "db");
    c[0]->SetClient(shared, rqLoginWindows, "al");
    c[2]->SetClient(shared, rqLoginWindows, "al");
    c[1]->SetClient(std::make_shared<FakeAccount>("b", false, "db"), rqLoginWindows, "bo");
    // The order is part of the check: c[2] was bound after c[0] and comes first. c[3] never gets
    // an account and so must not turn up anywhere.
    EXPECT_EQ(sessionsOf("a"), (std::vector<TCVContext*>{c[2], c[0]}));
    EXPECT_EQ(sessionsOf("b"), std::vector<TCVContext*>{c[1]});
    EXPECT_TRUE(sessionsOf("c").empty());

    // Another account on the same connection moves it in the index.
    c[1]->SetClient(shared, rqLoginWindows, "al");
    EXPECT_TRUE(sessionsOf("b").empty());
    EXPECT_EQ(sessionsOf("a").size(), 3u);

    // Drops and ends leave it.
    DropConnection(*c[2], false, &log_);
    // No waiting is needed here, as the drop takes the session out of the index before it returns.
    EXPECT_EQ(sessionsOf("a"), (std::vector<TCVContext*>{c[1], c[0]}));
    clients[0].reset();
    // This time the client closes its end, which the server notices on its own thread, so the
    // result has to be polled. The session of c[1] is the one that remains.
    for (int i = 0; i < 500 && sessionsOf("a").size() != 1; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(sessionsOf("a").size(), 1u);
}

TEST_F(TcpServerTest, OnlyTls13IsSpoken) {
    StartServer();
    const auto run = [&](const char* version) {
        // Needs the openssl program on the PATH. Its exit code is 0 when the handshake succeeds,
        // and the empty input makes it leave right after.
        const std::string command = "openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                                    " " + version + " </dev/null >/dev/null 2>&1";
        return std::system(command.c_str());
    };
    // The run that must succeed comes with the one that must fail; without it a missing openssl
    // program would look like a refused version.
    EXPECT_EQ(run("-tls1_3"), 0);
    EXPECT_NE(run("-tls1_2"), 0);
}

}  // namespace
}  // namespace cv::tcp_server_test
