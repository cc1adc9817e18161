#include "server/core/server_connections.h"
#include "common/wire/request_codes.h"
#include "server/core/server_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/wire/packet.h"
#include "platform/event_log.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/server_log.h"
#include "server/core/text_store.h"
#include "server/core/tls_setup.h"
#include "support/recording_channel.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "support/test_client.h"

namespace cv::server_connections_test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kSlowWalk = rqLoginMobile;

class ServerConnectionsTest : public ::testing::Test {
  protected:
    void Start() {
        TcpServerOptions options;
        options.loopbackOnly = true;
        options.ioThreads = 2;
        options.workerThreads = 4;
        // Long enough that a stop blocked by a walk shows in its time.
        options.stopWait = 60s;
        const auto& certs = test::SharedCertificates();
        connections_.Start(MakeServerTlsContext({certs.ServerCert(), certs.ServerKey()}, {}),
                           dispatcher_, options, {{false, 0}});
    }

    test::TempFolder folder_;
    MemoryEventLog events_;
    ServerLog log_{events_, folder_.Path()};
    TextStore texts_;
    ServerState state_;
    TRequestDispatcher dispatcher_{state_, texts_, &log_, [] { return std::string("{}"); }};
    ServerConnections connections_{&log_, nullptr, nullptr};
};

TEST_F(ServerConnectionsTest, WithoutAListenerEveryCallFindsNothing) {
    EXPECT_FALSE(connections_.Active());
    EXPECT_TRUE(connections_.LocalPorts().empty());
    EXPECT_EQ(connections_.ConnectionCount(), 0u);
    EXPECT_EQ(connections_.PreSignInCount(), 0u);
    EXPECT_TRUE(connections_.ConnectedAccounts().empty());
    int calls = 0;
    connections_.ForEachContext([&](TCVContext&) { ++calls; });
    connections_.ForEachSessionOf("id", [&](TCVContext&) { ++calls; });
    EXPECT_EQ(calls, 0);
    test::RecordingChannel channel;
    TCVContext sender(&channel);
    connections_.BroadcastToDatabaseClients(sender, TCSDataPacket{}, "db");
    EXPECT_TRUE(channel.frames.empty());
    connections_.Stop();
    connections_.Stop();
}

// A stop waits for the requests still running; one of them walking the
// connections meanwhile must neither block the stop nor find a half-freed
// listener. Walks from another thread go on through stops and restarts.
TEST_F(ServerConnectionsTest, StopsAndRestartsWhileHandlersWalkTheConnections) {
    std::atomic<bool> entered{false};
    std::atomic<int> walked{-1};
    dispatcher_.Register(kSlowWalk, [&](TCVContext&, TCSDataPacket& packet) {
        entered = true;
        std::this_thread::sleep_for(300ms);
        int seen = 0;
        connections_.ForEachContext([&](TCVContext&) { ++seen; });
        walked = seen + static_cast<int>(connections_.ConnectedAccounts().size());
        packet.SetText("walked");
        return true;
    });
    std::atomic<bool> done{false};
    std::thread walker([&] {
        while (!done) {
            connections_.ForEachContext([](TCVContext& context) { (void)context.PeerAddress; });
            (void)connections_.ConnectedAccounts();
            (void)connections_.LocalPorts();
        }
    });
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Start();
        ASSERT_TRUE(connections_.Active());
        ASSERT_EQ(connections_.LocalPorts().size(), 1u);
        entered = false;
        walked = -1;
        test::TestClient client(connections_.LocalPorts().at(0));
        TCSDataPacket request;
        request.dwRequestType = kSlowWalk;
        client.Send(request);
        for (int i = 0; i < 500 && !entered; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(entered);
        const auto stopping = std::chrono::steady_clock::now();
        connections_.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, 30s);
        // The handler finished before the stop returned, and found the
        // listener already gone.
        EXPECT_EQ(walked, 0);
        EXPECT_FALSE(connections_.Active());
        EXPECT_TRUE(connections_.LocalPorts().empty());
        EXPECT_EQ(connections_.ConnectionCount(), 0u);
    }
    done = true;
    walker.join();
}

}  // namespace
}  // namespace cv::server_connections_test
