/*
 * Runs a real server against a throwaway folder and checks its event log, save hook and network
 * replies. The fixture copies shared certificates into that folder. Each test then writes the
 * settings file, constructs the server on the folder and starts it. Two of the tests also connect
 * a TLS client to the port the listener reports. The event log and save counter belong to the
 * fixture and outlive the server, so they can still be read after it stops.
 */
#include "server/core/tdm_server.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/event_log.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "support/test_client.h"

namespace cv::tdm_server_test {
namespace {

namespace fs = std::filesystem;

// Compares the whole text, so a message that carries a port number matches only with that number
// in it.
bool HasEntry(const MemoryEventLog& log, std::string_view text) {
    for (const auto& entry : log.Entries()) {
        if (entry.text == text) {
            return true;
        }
    }
    return false;
}

class TdmServerTest : public ::testing::Test {
  protected:
    // folder_ is a member, so the directory already exists when this body copies the two
    // certificate folders into it.
    TdmServerTest() {
        const auto& certs = test::SharedCertificates();
        fs::copy(certs.cert, folder_ / "Cert");
        fs::copy(certs.ca, folder_ / "CA");
    }
    // Call this before constructing the server. With port 0 the system picks a free port, so a
    // client has to ask LocalPorts() for the real one, while the log still reports the configured
    // 0.
    void WriteSettings(const std::string& extra, int port = 0) {
        std::ofstream(folder_ / "rozazava.ini")
            << "[Settings]\nPortNumber=" << port << "\nPortSrvMan=" << port << "\nIPv=1\n"
            << extra;
    }
    test::TempFolder folder_;
    MemoryEventLog events_;
    int saves_ = 0;
    TdmServerHooks Hooks() {
        TdmServerHooks hooks;
        hooks.saveData = [this] { ++saves_; };
        return hooks;
    }
};

TEST_F(TdmServerTest, UnusableCertificateFallsBackToTheDefaultsForThisRunOnly) {
    test::WriteTextFile(folder_ / "Cert" / "mine.crt", "not a certificate");
    test::WriteTextFile(folder_ / "Cert" / "mine.key", "not a key");
    WriteSettings("SSLCertFile=Cert/mine.crt\nSSLKeyFile=Cert/mine.key\n");
    {
        TdmServer server(folder_.Path(), events_, Hooks());
        ASSERT_TRUE(server.Created());
        server.StartServer();
        ASSERT_NE(server.Listener(), nullptr);
        ASSERT_TRUE(server.Listener()->Active());
        EXPECT_TRUE(HasEntry(events_, "Attempting to use default SSL certificates..."));
        EXPECT_TRUE(HasEntry(events_, "Server is started on port 0."));
        EXPECT_EQ(server.Settings().SSLCertFile.filename(), "mine.crt");

        test::TestClient client(server.Listener()->LocalPorts().at(0));
        EXPECT_EQ(client.Request(0x18601, "1").GetText(), "1");
        server.StopServer();
        EXPECT_TRUE(HasEntry(events_, "Server stopped."));
    }
    // Read after the inner scope has destroyed the server, so a fallback path written back during
    // shutdown would show up here.
    EXPECT_NE(test::ReadTextFile(folder_ / "rozazava.ini").find("SSLCertFile=Cert/mine.crt"),
              std::string::npos);
}

TEST_F(TdmServerTest, StopSavesLoadedDataEvenWhenTheListenerNeverStarted) {
    // Another socket holds the port, so the listener cannot start.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::any(), 0});
    WriteSettings("", holder.local_endpoint().port());
    TdmServer server(folder_.Path(), events_, Hooks());
    server.StartServer();
    // A failed start leaves no listener, yet stopping still runs the save hook once and logs no
    // stop message.
    EXPECT_EQ(server.Listener(), nullptr);
    server.StopServer();
    EXPECT_EQ(saves_, 1);
    EXPECT_FALSE(HasEntry(events_, "Server stopped."));
}

TEST_F(TdmServerTest, PauseRefusesSessionsWithTheStoppedText) {
    WriteSettings("");
    TdmServer server(folder_.Path(), events_, Hooks());
    server.StartServer();
    ASSERT_NE(server.Listener(), nullptr);
    server.PauseServer();
    // A paused server still completes the handshake and answers; the refusal arrives as an
    // ordinary reply packet.
    test::TestClient client(server.Listener()->LocalPorts().at(0));
    const TCSDataPacket reply = client.Request(0x18021, "");
    EXPECT_EQ(reply.dwResult, 5u);
    EXPECT_EQ(reply.GetText(), "Server is stopped. Please try again later.");
    server.ContinueServer();
    EXPECT_FALSE(server.Paused());
}

}  // namespace
}  // namespace cv::tdm_server_test
