/*
 * Runs the server in process against a temporary base folder and checks it from creation to stop:
 * settings, certificates, sign-in, pause, restart and saving. A test writes rozazava.ini first,
 * then constructs TdmServer, which reads it, and then calls StartServer. Created() tells whether
 * construction succeeded, and Connections().Active() whether the listener runs. Clients connect
 * over the ports the server listens on, and outcomes are read from replies, from files left in the
 * folder and from the in-memory event log. The fixture owns the folder and its log, so both
 * outlive the servers.
 */
#include "server/app/tdm_server.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/wire/request_codes.h"
#include "platform/event_log.h"
#include "platform/safe_write.h"
#include "server/core/cv_context.h"
#include "server/store/cert_storage.h"
#include "server/store/server_data.h"
#include "support/free_port.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "support/test_client.h"

namespace cv::tdm_server_test {
namespace {

namespace fs = std::filesystem;

// Matches the whole text of an entry; HasEntryWith is for texts with a variable part, such as a
// port or a path.
bool HasEntry(const MemoryEventLog& log, std::string_view text) {
    for (const auto& entry : log.Entries()) {
        if (entry.text == text) {
            return true;
        }
    }
    return false;
}

bool HasEntryWith(const MemoryEventLog& log, std::string_view part) {
    for (const auto& entry : log.Entries()) {
        if (entry.text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Writes the test server key to "to", enciphered under password.
void WriteEncryptedKey(const fs::path& to, const std::string& password) {
    BIO* in = BIO_new_file(test::SharedCertificates().ServerKey().c_str(), "r");
    // A failed ASSERT returns from this helper only, which is why it must return void; the calling
    // constructor carries on.
    ASSERT_NE(in, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    ASSERT_NE(key, nullptr);
    BIO* out = BIO_new_file(to.c_str(), "w");
    ASSERT_NE(out, nullptr);
    // With a cipher and a password given, no password callback is needed. The result is 1 on
    // success and is checked only after both objects are freed.
    const int written =
        PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), password.data(),
                                      static_cast<int>(password.size()), nullptr, nullptr);
    // Freeing the BIO flushes and closes the file, so the key is complete on disk before a server
    // reads it.
    BIO_free(out);
    EVP_PKEY_free(key);
    ASSERT_EQ(written, 1);
}

class TdmServerTest : public ::testing::Test {
  protected:
    // Each test gets its own copy of the certificate folders, so it can add or damage files
    // without touching the shared set.
    TdmServerTest() {
        const auto& certs = test::SharedCertificates();
        fs::copy(certs.cert, folder_ / "Cert");
        fs::copy(certs.ca, folder_ / "CA");
    }
    // Port 0 lets the system pick a free port, which LocalPorts() then reports. The extra lines
    // are appended last and so fall into the [Settings] section; each needs its own line end.
    void WriteSettings(const std::string& extra, int port = 0) {
        std::ofstream(folder_ / "rozazava.ini")
            << "[Settings]\nPortNumber=" << port << "\nPortSrvMan=" << port
            << "\nIPv=1\nPortREST=0\n"
            << extra;
    }
    test::TempFolder folder_;
    MemoryEventLog events_;
};

TEST_F(TdmServerTest, UnusableCertificateFallsBackToTheDefaultsForThisRunOnly) {
    test::WriteTextFile(folder_ / "Cert" / "mine.crt", "not a certificate");
    test::WriteTextFile(folder_ / "Cert" / "mine.key", "not a key");
    WriteSettings("SSLCertFile=Cert/mine.crt\nSSLKeyFile=Cert/mine.key\n");
    {
        // The inner scope destroys the server before the settings file is read back, so anything
        // it writes on the way out is covered too.
        TdmServer server(folder_.Path(), events_);
        ASSERT_TRUE(server.Created());
        server.StartServer();
        ASSERT_TRUE(server.Connections().Active());
        EXPECT_TRUE(HasEntry(events_, "Attempting to use default SSL certificates..."));
        EXPECT_TRUE(HasEntry(events_,
                             "Server is started on port 0 for clients (PortNumber) and port 0 "
                             "for the console (PortSrvMan)."));
        // The fallback must not replace the configured name in the settings, or the next save
        // would write the default over the user's choice.
        EXPECT_EQ(server.Settings().SSLCertFile.filename(), "mine.crt");

        // A client that gets an answer proves that the default certificates really serve, not just
        // that the log says so.
        test::TestClient client(server.Connections().LocalPorts().at(0));
        EXPECT_EQ(client.Request(0x18601, "1").GetText(), "1");
        server.StopServer();
        EXPECT_TRUE(HasEntry(events_, "Server stopped."));
    }
    EXPECT_NE(test::ReadTextFile(folder_ / "rozazava.ini").find("SSLCertFile=Cert/mine.crt"),
              std::string::npos);
}

// Each row leads to its code and the code to its row: the server has a
// handler for every code whose row names a handler group, registered by that
// group, and none for a code whose row names none.
TEST_F(TdmServerTest, EveryRowIsAnsweredByTheGroupItNames) {
    WriteSettings("");
    TdmServer server(folder_.Path(), events_);
    ASSERT_TRUE(server.Created());
    // Walking the table rather than the handlers finds rows that nobody answers as well as rows
    // answered by the wrong group.
    for (const RequestRow& row : kRequestTable) {
        EXPECT_EQ(server.Dispatcher().RegisteredBy(row.code), row.answeredBy) << row.name;
    }
}

// Data that cannot be set up is never served: the server is not created,
// does not listen, and says why; the settings file stays as it was.
TEST_F(TdmServerTest, AServerWhoseSettingsCannotBeReadNeverListens) {
    WriteSettings("");
    fs::create_directories(folder_ / "Data");
    const fs::path file = folder_ / "Data" / "crv_srv.cfg";
    test::WriteTextFile(file, "damaged beyond repair");
    {
        TdmServer server(folder_.Path(), events_);
        EXPECT_FALSE(server.Created());
        // Starting a server that was not created must be harmless: it opens no listener and leaves
        // the reason in StartFailure().
        server.StartServer();
        EXPECT_FALSE(server.Connections().Active());
        EXPECT_NE(server.StartFailure().find(file.string() + " cannot be read"), std::string::npos)
            << server.StartFailure();
    }
    // Neither the refused start nor the destructor may overwrite the damaged file, which may be
    // all that is left of the data.
    EXPECT_EQ(test::ReadTextFile(file), "damaged beyond repair");
}

// Stands in for a write-protected disk: it reports the errno value EROFS for whatever path it is
// asked about.
int ReadOnly(const fs::path&) noexcept {
    return EROFS;
}

TEST_F(TdmServerTest, ABaseFolderThatCannotBeWrittenStopsTheStartAtOnce) {
    WriteSettings("");
    // The fault is set through a free function and not on the server, so it is taken back right
    // after construction. Left in place, it could reach later tests. The start below is refused
    // because of the failed construction alone.
    SetSafeWriteFault(ReadOnly);
    TdmServer server(folder_.Path(), events_);
    SetSafeWriteFault(nullptr);
    EXPECT_FALSE(server.Created());
    server.StartServer();
    EXPECT_FALSE(server.Connections().Active());
    EXPECT_NE(server.StartFailure().find("cannot be written: The media is write protected."),
              std::string::npos)
        << server.StartFailure();
}

class EncryptedKeyTest : public TdmServerTest {
  protected:
    // The base constructor has already copied the Cert folder, so the certificate and its
    // enciphered key can be placed beside the defaults.
    EncryptedKeyTest() {
        fs::copy_file(test::SharedCertificates().ServerCert(), folder_ / "Cert" / "mine.crt");
        WriteEncryptedKey(folder_ / "Cert" / "mine.key", "key file pw");
        WriteSettings("SSLCertFile=Cert/mine.crt\nSSLKeyFile=Cert/mine.key\n");
    }
    // Starts a server whose certificate store holds storedPassword; true
    // when it serves the configured certificate rather than the defaults.
    bool StartsWithTheConfiguredKey(const char* storedPassword, MemoryEventLog& events) {
        TdmServer server(folder_.Path(), events);
        EXPECT_TRUE(server.Created());
        // The password has to be in the store before StartServer, which loads the key. Setting it
        // later would leave this start with the default certificates.
        server.Data().CertStore()->SSLKeyFilePassword = storedPassword;
        server.StartServer();
        EXPECT_TRUE(server.Connections().Active());
        // The listener is active in both outcomes, so only the log entry tells the configured key
        // from the defaults.
        return !HasEntry(events, "Attempting to use default SSL certificates...");
    }
};

TEST_F(EncryptedKeyTest, ThePasswordOfTheCertificateStoreOpensTheKey) {
    EXPECT_TRUE(StartsWithTheConfiguredKey("key file pw", events_));
    // A key that opens leaves no complaint behind: no entry may name the key file.
    EXPECT_FALSE(HasEntryWith(events_, "mine.key"));
}

TEST_F(EncryptedKeyTest, AMissingOrWrongPasswordIsLoggedAndTheDefaultsServe) {
    for (const char* stored : {"", "wrong"}) {
        SCOPED_TRACE(stored);
        // A fresh log for each password keeps the entries of the first round from satisfying the
        // checks of the second.
        MemoryEventLog events;
        EXPECT_FALSE(StartsWithTheConfiguredKey(stored, events));
        EXPECT_TRUE(HasEntryWith(events,
                                 "mine.key\" cannot be used: the key is encrypted and "
                                 "the key-file password is missing or wrong"));
    }
}

TEST_F(TdmServerTest, StopSavesLoadedDataEvenWhenTheListenerNeverStarted) {
    // Another socket holds the port, so the listener cannot start.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::any(), 0});
    // Both settings name the port that holder keeps bound until the end of the test.
    WriteSettings("", holder.local_endpoint().port());
    TdmServer server(folder_.Path(), events_);
    server.StartServer();
    EXPECT_FALSE(server.Connections().Active());
    EXPECT_TRUE(server.Connections().LocalPorts().empty());
    const fs::path settingsFile = folder_ / "Data" / "crv_srv.cfg";
    // The file is deleted so that its existence after the stop can only come from a new save.
    fs::remove(settingsFile);
    // Marks the data as changed, so that the stop has something to save.
    server.Data().SetModified();
    server.StopServer();
    EXPECT_TRUE(fs::exists(settingsFile));
    // The stop text belongs to a listener that ran; here only the saving part of the stop has work
    // to do.
    EXPECT_FALSE(HasEntry(events_, "Server stopped."));
}

TEST_F(TdmServerTest, PauseRefusesSessionsWithTheStoppedText) {
    WriteSettings("");
    TdmServer server(folder_.Path(), events_);
    server.StartServer();
    ASSERT_TRUE(server.Connections().Active());
    server.PauseServer();
    EXPECT_TRUE(server.Paused());
    EXPECT_TRUE(server.State().paused);
    // A paused server still accepts the connection, so the client gets a reply with the reason
    // instead of a refused socket.
    test::TestClient client(server.Connections().LocalPorts().at(0));
    const TCSDataPacket reply = client.Request(0x18021, "");
    EXPECT_EQ(reply.dwResult, 5u);
    EXPECT_EQ(reply.GetText(), "Server is stopped. Please try again later.");
    server.ContinueServer();
    EXPECT_FALSE(server.Paused());
}

TEST_F(TdmServerTest, TheHandlersEnvironmentIsTheServersOwnParts) {
    WriteSettings("");
    TdmServer server(folder_.Path(), events_);
    ASSERT_TRUE(server.Created());
    HandlerEnv& env = server.Env();
    // Addresses are compared, not values: a handler working on a copy of a part would miss later
    // changes to the server's own.
    EXPECT_EQ(&env.log, &server.Log());
    EXPECT_EQ(&env.audit, &server.Audit());
    EXPECT_EQ(&env.settings, &server.Settings());
    EXPECT_EQ(&env.state, &server.State());
    EXPECT_EQ(&env.ipChecker, &server.IpChecker());
    EXPECT_EQ(&env.connections, &server.Connections());
    EXPECT_EQ(&env.data, &server.Data());
    EXPECT_EQ(&env.views, &server.Views());
    EXPECT_EQ(&env.alerts, &server.Alerts());
    EXPECT_EQ(&env.mail, &server.MailSender());
    // The sender starts once the settings file has been read.
    EXPECT_TRUE(env.mail.Started());
    EXPECT_FALSE(env.state.version.empty());
    EXPECT_EQ(env.state.startedAt, 0);

    // Taken before the start, so that startedAt, which is 0 until then, can be checked against it.
    const TDateTime before = Now();
    server.StartServer();
    ASSERT_TRUE(env.connections.Active());
    EXPECT_GE(env.state.startedAt, before);
    server.PauseServer();
    // Read through the reference taken before the start, which shows that handlers see the state
    // change without fetching the environment again.
    EXPECT_TRUE(env.state.paused);
    server.ContinueServer();
    EXPECT_FALSE(env.state.paused);
    server.StopServer();
    EXPECT_FALSE(env.connections.Active());
}

TEST_F(TdmServerTest, TheInitialAdminPasswordLeavesTheSettingsFileOnceUsed) {
    // The password line is indented, in lower case, quoted and followed by blanks, so its removal
    // must follow the same loose reading as the settings parser. Comments stand around it to show
    // that the file is edited and not rewritten.
    const std::string settings =
        "; set by hand\r\n[Settings]\r\nPortNumber=0\r\nPortSrvMan=0\r\nIPv=1\r\n"
        "PortREST=0\r\n  initialadminpassword = \"First-Admin-18x\"  \r\n"
        "; keep this comment\r\nDebugMode=0\r\n";
    // Binary mode keeps the line ends exactly as spelled here.
    std::ofstream(folder_ / "rozazava.ini", std::ios::binary) << settings;
    {
        TdmServer server(folder_.Path(), events_);
        ASSERT_TRUE(server.Created());
        server.StartServer();
        ASSERT_TRUE(server.Connections().Active());
        // This run still knows it (the status view's warning compares with it).
        EXPECT_EQ(std::string_view(server.Settings().InitialAdminPassword), "First-Admin-18x");
        server.StopServer();
    }
    const std::string after = test::ReadTextFile(folder_ / "rozazava.ini");
    EXPECT_EQ(after.find("First-Admin-18x"), std::string::npos) << after;
    // The first letter is left out so that the key is found with a small or a capital i.
    EXPECT_EQ(after.find("nitialadminpassword"), std::string::npos) << after;
    // Every other line stays, in its order and with its line end.
    std::size_t at = 0;
    for (const char* line : {"; set by hand\r\n", "[Settings]\r\n", "PortREST=0\r\n",
                             "; keep this comment\r\n", "DebugMode=0\r\n"}) {
        // Each search starts where the previous line was found, so a line that has moved ahead of
        // its predecessor is not found and fails the test.
        const std::size_t found = after.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << after;
        at = found;
    }
    EXPECT_TRUE(HasEntryWith(events_, "was used and has been removed from"));
    // The notice about the removal must not carry the password itself into the event log.
    for (const auto& entry : events_.Entries()) {
        EXPECT_EQ(entry.text.find("First-Admin-18x"), std::string::npos) << entry.text;
    }

    // The administrator signs in with it after the next start, and nothing more is removed.
    MemoryEventLog later;
    // A second server on the same folder sees only what the first one saved. The password is gone
    // from the settings file, so a matching hash must come from the stored user data.
    TdmServer again(folder_.Path(), later);
    ASSERT_TRUE(again.Created());
    const auto admin = again.Data().Storage()->Users().FindByName("admin");
    ASSERT_NE(admin, nullptr);
    EXPECT_EQ(admin->PassHash(), PassHashOf("First-Admin-18x"));
    EXPECT_FALSE(HasEntryWith(later, "has been removed from"));
    EXPECT_TRUE(again.Settings().InitialAdminPassword.empty());
}

TEST_F(TdmServerTest, IdleClientsAreSignedOutButConsolesStay) {
    // The Server Manager gate wants the console on the configured port.
    const int freePort = test::ReservedPort();
    // One port serves clients and console alike here, so both can connect to the first local port.
    WriteSettings(
        "AutoDisconnectClients=1\nAutoDisconnectClientsInterval=10\n"
        "InitialAdminPassword=Idle-Admin-31h\n",
        freePort);
    TdmServer server(folder_.Path(), events_);
    ASSERT_TRUE(server.Created());
    {
        // The account is added straight to the storage before the start, so it exists when the
        // client signs in.
        const auto storage = server.Data().Storage();
        TCRVUserObject& user = storage->Users().Add();
        user.SetName("alice");
        user.SetPassHash(PassHashOf("Idle-Pass-31i"));
        user.SetAuthMode(amPassword);
    }
    server.StartServer();
    ASSERT_TRUE(server.Connections().Active());
    const std::uint16_t port = server.Connections().LocalPorts().at(0);
    // A failed ASSERT leaves this lambda only, not the test, so the counts of connected accounts
    // below also guard the sign-ins.
    const auto signIn = [&](test::TestClient& client, std::uint32_t code, const char* name,
                            const char* password) {
        TCSDataPacket request;
        request.dwRequestType = code;
        request.SetText(R"({"version":"18.0.1","platform":"test"})");
        request.SetDataText(name);
        request.SetData2Text(password);
        client.Send(request);
        const auto reply = client.Receive();
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(reply->dwResult, rcOK) << reply->GetText();
    };
    test::TestClient client(port);
    signIn(client, rqLoginWindows, "alice", "Idle-Pass-31i");
    test::TestClient console(port);
    signIn(console, rqLoginServerManager, "admin", "Idle-Admin-31h");

    // The limit 10 means 14.4 minutes.
    const auto idleFor = [&](double minutes) {
        // A TDateTime counts days, so minutes are divided by 24 * 60. The interval counts
        // thousandths of a day: 10 / 1000 * 1440 = 14.4 minutes.
        const TDateTime last = Now() - minutes / (24 * 60);
        server.Connections().ForEachContext(
            [&](TCVContext& context) { context.LastActivity = last; });
        // The idle check is called directly after the back-dating, so the test neither waits for a
        // timer nor sleeps through the limit.
        server.Timers().IdleSignOut();
    };
    // 14 minutes are about 0.0097 days, just under the limit of 0.01, so both sessions stay.
    idleFor(14);
    EXPECT_EQ(server.Connections().ConnectedAccounts().size(), 2u);
    // 15 minutes are about 0.0104 days, just over it. Both sessions are back-dated alike, so only
    // the kind of session can explain why the console stays.
    idleFor(15);
    EXPECT_TRUE(client.ClosedByServer());
    // The request shows that the console session still works and is not merely missing from the
    // closed ones.
    const TCSDataPacket reply = console.Request(rqGetServerStatus, "");
    EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_EQ(server.Connections().ConnectedAccounts().size(), 1u);
    server.StopServer();
}

TEST_F(TdmServerTest, LanguageTwoWritesGermanEventLogTextsAndAuditEventNames) {
    WriteSettings("Language=2\n");
    TdmServer server(folder_.Path(), events_);
    ASSERT_TRUE(server.Created());
    {
        const auto storage = server.Data().Storage();
        TCRVUserObject& user = storage->Users().Add();
        user.SetName("anna");
        user.SetPassHash(PassHashOf("Anna-Pass-53d"));
        user.SetAuthMode(amPassword);
    }
    server.StartServer();
    ASSERT_TRUE(server.Connections().Active());
    const std::uint16_t port = server.Connections().LocalPorts().at(0);
    // Only the start of the text is compared, since the port number follows it. The next check
    // makes sure that the English text is not written as well.
    EXPECT_TRUE(HasEntryWith(events_, "Der Server wurde auf Port "));
    EXPECT_FALSE(HasEntryWith(events_, "Server is started on port"));

    test::TestClient client(port);
    const TCSDataPacket reply =
        client.Exchange(test::LoginRequest(rqLoginWindows, "anna", "Anna-Pass-53d"));
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    server.StopServer();

    // The audit file is read after the stop. Its event names must follow the language too, not
    // just the event log.
    const std::string audit = test::ReadTextFile(server.Audit().CurrentFileName());
    EXPECT_NE(audit.find("Anmeldung mit einer Client-Anwendung."), std::string::npos) << audit;
    EXPECT_EQ(audit.find("Log on with a client application."), std::string::npos) << audit;
    EXPECT_TRUE(HasEntry(events_, "Server angehalten."));
}

TEST_F(TdmServerTest, AConsoleSignsInOnItsOwnPortOnly) {
    boost::asio::io_context io;
    std::uint16_t clients = 0;
    std::uint16_t console = 0;
    {
        // Both sockets are open at the same time, so the system must give two different ports.
        // Closing them at the end of the block frees the ports for the server.
        const boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::any(), 0});
        const boost::asio::ip::tcp::acceptor b(io, {boost::asio::ip::address_v4::any(), 0});
        clients = a.local_endpoint().port();
        console = b.local_endpoint().port();
    }
    // Written by hand because WriteSettings puts the same port into both settings.
    std::ofstream(folder_ / "rozazava.ini")
        << "[Settings]\nPortNumber=" << clients << "\nPortSrvMan=" << console
        << "\nIPv=1\nPortREST=0\nInitialAdminPassword=Ports-Admin-79\n";
    TdmServer server(folder_.Path(), events_);
    ASSERT_TRUE(server.Created());
    server.StartServer();
    ASSERT_TRUE(server.Connections().Active());
    const std::string clientsText = std::to_string(clients);
    const std::string consoleText = std::to_string(console);
    EXPECT_TRUE(HasEntry(events_, "Server is started on port " + clientsText +
                                      " for clients (PortNumber) and port " + consoleText +
                                      " for the console (PortSrvMan)."));

    const auto login = [] {
        return test::LoginRequest(rqLoginServerManager, "admin", "Ports-Admin-79");
    };
    {
        test::TestClient wrong(clients);
        const TCSDataPacket refused = wrong.Exchange(login());
        EXPECT_EQ(refused.dwResult, rcFailed);
        // The refusal names both ports and the setting, so an administrator can correct the
        // sign-in without looking further.
        EXPECT_EQ(refused.GetText(), "Port " + clientsText +
                                         " serves clients only: sign in to the console on port " +
                                         consoleText + " (setting PortSrvMan).");
        EXPECT_TRUE(wrong.ClosedByServer());
    }
    test::TestClient right(console);
    const TCSDataPacket reply = right.Exchange(login());
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    // A console request after the sign-in shows that the session has its rights and not just a
    // good login reply.
    EXPECT_EQ(right.Request(rqGetServerStatus, "").dwResult, rcOK);
    server.StopServer();
}

TEST_F(TdmServerTest, ARestartWhosePortCannotBeBoundComesBackOnTheOldPort) {
    boost::asio::io_context io;
    const std::uint16_t port = test::ReservedPort();
    WriteSettings("InitialAdminPassword=Restart-Admin-1\n", port);
    std::optional<TdmServer> server;
    server.emplace(folder_.Path(), events_);
    server->StartServer();
    ASSERT_TRUE(server->Connections().Active());
    // Stays open to the end of the test, so that the restart fails to bind this port however often
    // it tries.
    const boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::any(), 0});
    const int taken = holder.local_endpoint().port();
    // As a changed setting does: the new port waits for the restart.
    server->Settings().PortNumber = taken;
    // Only the settings in memory change. The running listener stays on the old port, which the
    // restart must be able to return to.
    server->Settings().PortSrvMan = taken;
    server->State().mustRestartServer = true;

    const auto signIn = [](test::TestClient& client) {
        TCSDataPacket request;
        request.dwRequestType = rqLoginServerManager;
        request.SetText(R"({"version":"18.0.1","platform":"test"})");
        request.SetDataText("admin");
        request.SetData2Text("Restart-Admin-1");
        client.Send(request);
        const auto reply = client.Receive();
        // Returns the outcome instead of asserting it, so the same lambda can check the sign-in
        // before and after the restart.
        return reply && reply->dwResult == rcOK;
    };
    {
        test::TestClient console(port);
        ASSERT_TRUE(signIn(console));
        TCSDataPacket restart;
        restart.dwRequestType = rqRestartServer;
        console.Send(restart);
        // The reply may or may not come before the connection ends.
        if (console.Receive()) {
            EXPECT_TRUE(console.ClosedByServer());
        }
    }
    // The restart runs while the test waits, so its log is polled; the deadline turns a restart
    // that never finishes into a failure instead of a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool back = false;
    while (!back && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The start's report comes once its bookkeeping is done.
        const auto entries = events_.Entries();
        // The first start has already logged the same start text. Only one that follows the
        // fall-back entry counts, and without that entry the searched range is empty and back
        // stays false.
        const auto fallBack = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
            return e.text.find("ports it ran on before") != std::string::npos;
        });
        back = std::any_of(fallBack, entries.end(), [](const auto& e) {
            return e.text.starts_with("Server is started on port");
        });
    }
    ASSERT_TRUE(back);
    EXPECT_EQ(server->Connections().LocalPorts(), std::vector<std::uint16_t>{port});
    // The setting must return from the taken port to the one in use, or the next restart would
    // fail in the same way.
    EXPECT_EQ(server->Settings().PortNumber, port);
    EXPECT_FALSE(server->State().mustRestartServer);
    test::TestClient again(port);
    // A new sign-in shows that the old port serves again and is not merely listed.
    EXPECT_TRUE(signIn(again));
}

}  // namespace
}  // namespace cv::tdm_server_test
