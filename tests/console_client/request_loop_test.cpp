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
#include "console/client/server_requests.h"
#include "platform/stream.h"
#include "support/scripted_server.h"
#include "support/test_certificates.h"

namespace cv::request_loop_test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

using test::Peer;
using test::ScriptedServer;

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

// Runs the connection check, as the window's timer does, until it finds the
// session ended; each check waits a slice for what the server sent. False
// when the session still stands after a bound no loaded machine reaches.
bool CheckedUntilEnded(ConsoleClient& client) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (client.CheckConnection()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
    }
    return true;
}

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
        session_.SetRoles(srServerAdmin);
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
        // An added user reads no list by itself: FollowChanges does.
        peer.Answer();
        peer.Answer();
    });
    client_->SendRefresh(nsGroups);
    client_->Request(rqAddUser, "", "<User/>");
    // The permissions of the selected database, with its key when it is open.
    session_.selectedDatabaseId = "db-1";
    session_.openDatabases["db-1"] = SecureString("00FF");
    client_->SendRefresh(nsPermissions);
    EXPECT_EQ(server_->Codes(),
              (std::vector<std::uint32_t>{rqGetUsers, rqGetGroups, rqAddUser, rqGetDatabaseTree}));
    EXPECT_EQ(server_->Blocks().back(), "db-1|00FF");
}

// What this console changed is read again once, when the work that changed
// it has ended: never amid a batch, the tree only while its view is open.
TEST_F(RequestLoop, FollowingChangesReadsAgainWhatWentStaleOnce) {
    Start([](Peer& peer) {
        peer.Answer();
        peer.Answer();
        peer.Answer("<ROZazavaInfo><Policies/></ROZazavaInfo>");
        peer.Answer();
        peer.Answer();
        peer.Answer();
        peer.Answer("<ROZazavaInfo><Users/></ROZazavaInfo>");
        peer.Answer("<ROZazavaInfo><Groups/></ROZazavaInfo>");
        peer.Answer("<ROZazavaInfo/>");
    });
    session_.databases.Add().SetID("db-1");
    session_.selectedDatabaseId = "db-1";
    client_->Request(rqSetDefaultPolicy, "", "<ROZazavaInfo/>");
    client_->Request(rqAddPermission, "db-1", "p-1", "{}");
    session_.refreshTag = 1;
    client_->FollowChanges(true);
    session_.refreshTag = 0;
    client_->FollowChanges(true);
    client_->FollowChanges(true);
    client_->Request(rqModifyUser, "u-1", "<User/>");
    client_->Request(rqDeletePermissions, "db-1", "p-1");
    client_->FollowChanges(false);
    EXPECT_EQ(server_->Codes(),
              (std::vector<std::uint32_t>{rqSetDefaultPolicy, rqAddPermission, rqGetPolicies,
                                          rqGetDatabaseTree, rqModifyUser, rqDeletePermissions,
                                          rqGetUsers, rqGetGroups, rqGetServerStatus}));
    EXPECT_EQ(session_.staleKinds, 0);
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
    // The reply comes once a request made during the wait was refused.
    std::atomic<int> refused = 0;
    Start([&refused](Peer& peer) {
        TCSDataPacket request = peer.Read();
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (refused == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        request.SetText("users reply");
        request.SetDataText("<ROZazavaInfo><Users><User Name=\"x\"/></Users></ROZazavaInfo>");
        peer.Write(request);
    });
    idle_.action = [&] {
        try {
            client_->Request(rqGetGroups);
        } catch (const ERequestBusy&) {
            ++refused;
        }
        EXPECT_TRUE(client_->CheckConnection());
    };
    client_->Request(rqGetUsers);
    EXPECT_GT(refused.load(), 0);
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
    Start([](Peer& peer) {
        peer.Answer();
        TCSDataPacket notice;
        notice.dwRequestType = rqDisconnectUser;
        notice.SetText("my-id");
        peer.Write(notice);
        peer.Read();
    });
    PauseServer(*client_);
    EXPECT_TRUE(session_.paused);
    EXPECT_TRUE(CheckedUntilEnded(*client_));
    ExpectSignedOut();
}

TEST_F(RequestLoop, AClosedConnectionIsFoundByTheConnectionCheck) {
    Start([](Peer& peer) { peer.Answer(); });
    client_->Request(rqContinueServer);
    server_->Stop();
    EXPECT_TRUE(CheckedUntilEnded(*client_));
    ExpectSignedOut();
}

}  // namespace
}  // namespace cv::request_loop_test
