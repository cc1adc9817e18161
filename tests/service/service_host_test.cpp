/*
 * Checks the service's command line, its signal handling and the whole program as a process. The
 * first tests call ParseServiceOptions and ServiceHost directly, with a scripted server that sends
 * real signals to the test process. The others start a program binary through the ServiceProgram
 * fixture and judge it by its exit code, its output, the event log, its network answers and the
 * files it leaves. Exit codes tell the outcomes apart: 0 for help or an ordinary stop, 1 for a
 * failed start, 2 for a wrong switch and 5 for unreadable settings. Tests that send signals to the
 * program first wait for its start message.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/model/ecdh.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/kdf.h"
#include "common/wire/request_codes.h"
#include "platform/main_loop.h"
#include "server/hosts/service/service_host.h"
#include "service/service_program.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "support/test_client.h"

extern char** environ;

namespace cv::service_host_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ServiceOptions, SwitchesTable) {
    using Args = std::vector<std::string>;
    // Mixes the two accepted forms, a value as the next argument and a value after an equals sign.
    const auto o = ParseServiceOptions(
        Args{"--base", "/srv/cv", "--runtime-dir=/tmp/rt", "--event-log", "events.jsonl"});
    EXPECT_FALSE(o.help);
    EXPECT_EQ(o.baseFolder, fs::path("/srv/cv"));
    EXPECT_EQ(o.runtimeDir, fs::path("/tmp/rt"));
    EXPECT_EQ(o.eventLogFile, fs::path("events.jsonl"));
    EXPECT_TRUE(ParseServiceOptions(Args{"--help"}).help);
    EXPECT_TRUE(ParseServiceOptions(Args{}).baseFolder.empty());
    // In turn: a switch without its value, one with an empty value, an unknown switch and a word
    // that is no switch.
    for (const Args& bad : {Args{"--base"}, Args{"--base="}, Args{"--nope"}, Args{"stray"}}) {
        EXPECT_THROW(ParseServiceOptions(bad), EUsage) << bad[0];
    }
}

// Records what the host asks of the server; each step sends the next signal.
class ScriptedServer final : public HostedServer {
  public:
    // Given a host, the first start asks that host to stop; without one, the steps drive each
    // other by signals.
    explicit ScriptedServer(ServiceHost* host = nullptr) : host_(host) {}
    void StartServer() override {
        // Recorded before the signal is chosen, because the choice below reads it: "start," on the
        // first start leads to SIGUSR1, and "start,pause,start," on the second to SIGHUP.
        steps += "start,";
        if (host_ != nullptr) {
            // Returns without waiting for the loop; the first non-zero code stays.
            host_->StopOwnService(4);
            host_->StopOwnService(3);
        } else {
            ::kill(::getpid(), steps == "start," ? SIGUSR1 : SIGHUP);
        }
    }
    // Sends nothing, as the stop is the last step of either script.
    void StopServer() override { steps += "stop,"; }
    void PauseServer() override {
        steps += "pause,";
        ::kill(::getpid(), SIGUSR2);
    }
    void LiftAddressBlocks() override {
        steps += "unblock,";
        ::kill(::getpid(), SIGTERM);
    }
    std::string steps;

  private:
    // Not owned; null selects the signal script.
    ServiceHost* host_;
};

// The chain runs in one call of Run: start sends SIGUSR1, pause sends SIGUSR2, the second start
// sends SIGHUP, the lifted blocks send SIGTERM, and that stops the server.
TEST(ServiceHost, SignalsReachTheServerOnTheMainLoop) {
    MainLoop loop;
    ServiceHost host(loop);
    // Has to come before Run, since the default action of these signals would end the test
    // process.
    host.WatchSignals();
    ScriptedServer server;
    host.Run(server);
    // SIGUSR2 (continue) starts the server again, which on a running server
    // lifts the pause; SIGHUP lifts the address blocks.
    EXPECT_EQ(server.steps, "start,pause,start,unblock,stop,");
}

TEST(ServiceHost, StopOwnServiceFromTheMainLoop) {
    MainLoop loop;
    ServiceHost host(loop);
    host.WatchSignals();
    ScriptedServer server(&host);
    host.Run(server);
    // Two stop requests were made during the start, yet the server is stopped once.
    EXPECT_EQ(server.steps, "start,stop,");
    EXPECT_EQ(host.ExitCode(), 4);
}

TEST_F(ServiceProgram, HelpListsTheSwitches) {
    const auto output = folder_ / "help.txt";
    // Help ends the program by itself, so no signal is needed and the output file is complete once
    // the exit code is there.
    EXPECT_EQ(WaitForExit(Start({"--help"}, output), 10s), 0);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    for (const char* word : {"--base DIR", "--runtime-dir DIR", "--event-log FILE", "--help",
                             "SIGTERM", "SIGUSR1", "SIGUSR2"}) {
        EXPECT_NE(text.str().find(word), std::string::npos) << word;
    }
    EXPECT_EQ(WaitForExit(Start({"--no-such-switch"}), 10s), 2);
}

// A settings file it cannot read whole: the program ends at once, naming the
// file, its kept copy and what to restore, and leaves the file as it was.
TEST_F(ServiceProgram, ASettingsFileItCannotReadEndsItAtOnceAndChangesNothing) {
    fs::create_directories(folder_ / "Data");
    const fs::path file = folder_ / "Data" / "crv_srv.cfg";
    test::WriteTextFile(file, "damaged beyond repair");
    const fs::path errors = folder_ / "start.err";
    // The program has to end by itself; 60 seconds is only the upper bound of the wait.
    EXPECT_EQ(WaitForExit(Start(Switches("events.jsonl"), "/dev/null", errors), 60s), 5);
    const std::string said = test::ReadTextFile(errors);
    EXPECT_NE(said.find("its settings file " + file.string() + " cannot be read"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(file.string() + ".unreadable"), std::string::npos) << said;
    EXPECT_NE(said.find("No backup to restore it from was found"), std::string::npos) << said;
    EXPECT_EQ(test::ReadTextFile(file), "damaged beyond repair");
    // Neither file may appear: the start has to end before anything is set up in place of the
    // damaged settings.
    EXPECT_FALSE(fs::exists(folder_ / "Data" / "initial-admin-password"));
    EXPECT_FALSE(fs::exists(folder_ / "Data" / "crv_srv.cfg.sha256"));
}

TEST_F(ServiceProgram, SigtermStopsItAndSavesTheData) {
    // A database folder dropped into the storage folder becomes a database
    // object at start and reaches the settings file at the stop.
    fs::create_directories(folder_ / "Data" / "DB" / "Dropped.dbp");
    const fs::path events = folder_ / "events1.jsonl";
    const pid_t pid = Start(Switches("events1.jsonl"));
    // The space at the end keeps a port such as 4100 from matching a message about port 41001.
    const std::string started = "Server is started on port " + std::to_string(port_) + " ";
    ASSERT_NE(WaitForEvent(events, started).find(started), std::string::npos);

    // A second instance finds the lock taken and fails at once, naming the holder.
    const fs::path errors = folder_ / "second.err";
    // The second instance gets an event log of its own, so that its message cannot be mixed up
    // with those of the first.
    EXPECT_EQ(WaitForExit(Start(Switches("events2.jsonl"), "/dev/null", errors), 10s), 1);
    const std::string holder = "held by process " + std::to_string(pid) + " (cv_service)";
    EXPECT_NE(test::ReadTextFile(errors).find(holder), std::string::npos)
        << test::ReadTextFile(errors);
    EXPECT_NE(test::ReadTextFile(folder_ / "events2.jsonl").find(holder), std::string::npos);

    // Pause and continue leave it running.
    ::kill(pid, SIGUSR1);
    ::kill(pid, SIGUSR2);
    // The signals bring no answer, so the program gets a moment to act on them; the -1 from the
    // short wait below means that it has not exited.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(WaitForExit(pid, 1ms), -1);

    // The limit only keeps a hung program from stalling the run; a loaded
    // machine with sanitizers may need far longer than an idle one.
    ::kill(pid, SIGTERM);
    ASSERT_EQ(WaitForExit(pid, 60s), 0);
    // Loaded only after the exit was seen, because the stop is what writes the new object.
    TCRVServerSettingsStorage saved;
    saved.LoadFromFile(folder_ / "Data" / "crv_srv.cfg");
    // The folder was named Dropped.dbp; the object made from it carries the extension .crvx.
    EXPECT_NE(saved.FileObjects().FindByName("Dropped.crvx"), nullptr);
    EXPECT_TRUE(fs::exists(folder_ / "Data" / "sync_srv.cfg"));
}

TEST_F(ServiceProgram, ALockAnyoneMayReadHeldByAnotherProcessFailsTheStart) {
    // Any process that may read the lock file can hold the lock: a start then
    // fails, so that the service manager sees it, and says who holds it.
    PrepareBase();
    fs::create_directories(folder_ / "run");
    const fs::path lockFile = folder_ / "run" / "server.lock";
    // The file holds just an x, so the process number expected in the message cannot have been
    // read from its content.
    std::ofstream(lockFile).put('x');
    fs::permissions(lockFile,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Opened for reading only, which is enough for flock to take an exclusive lock.
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const fs::path errors = folder_ / "start.err";
    // The descriptor stays open until the program has exited, because closing it would release the
    // lock.
    const int code = WaitForExit(Start(Switches("events.jsonl"), "/dev/null", errors), 20s);
    ::close(fd);
    EXPECT_EQ(code, 1);
    const std::string holder = "is held by process " + std::to_string(::getpid());
    EXPECT_NE(test::ReadTextFile(errors).find(holder), std::string::npos)
        << test::ReadTextFile(errors);
    EXPECT_NE(test::ReadTextFile(folder_ / "events.jsonl").find(holder), std::string::npos);
}

TEST_F(ServiceProgram, AFirstStartThatCannotListenFailsTheProgram) {
    PrepareBase();
    boost::asio::io_context io;
    const boost::asio::ip::tcp::endpoint taken{boost::asio::ip::address_v4::any(), port_};
    // The constructor binds and listens at once, and the object outlives the loop, so the port is
    // taken for both programs.
    boost::asio::ip::tcp::acceptor squatter(io, taken);
    for (const char* binary : {CV_SERVICE_BINARY, CV_SERVER_BINARY}) {
        SCOPED_TRACE(binary);
        const fs::path errors = folder_ / "start.err";
        // Long enough for the data load under the sanitizers.
        EXPECT_EQ(
            WaitForExit(StartProgram(binary, Switches("events.jsonl"), "/dev/null", errors), 60s),
            1);
        EXPECT_NE(test::ReadTextFile(errors).find("cannot listen on port " + std::to_string(port_)),
                  std::string::npos)
            << test::ReadTextFile(errors);
    }
}

// The start line on standard output names each port with its setting, so
// that a console pointed at the wrong one is easy to put right.
TEST_F(ServiceProgram, ItsStartLinesNameEveryPortWithItsSetting) {
    const fs::path output = folder_ / "start.out";
    const pid_t pid = Start(Switches("events.jsonl"), output);
    const std::string port = std::to_string(port_);
    const std::string rest = "REST server on port " + std::to_string(restPort_) + " (PortREST)\n";
    // Waits for the REST line and then looks for the other line in the same text, so the listening
    // line has to be printed before it.
    const std::string said = WaitForEvent(output, rest);
    EXPECT_NE(said.find(rest), std::string::npos) << said;
    // The same number appears twice because clients and the console share one port in this setup.
    const std::string listening = "listening on port " + port +
                                  " for clients (PortNumber) and port " + port +
                                  " for the console (PortSrvMan), base folder ";
    EXPECT_NE(said.find(listening), std::string::npos) << said;
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 15s), 0);
}

TEST_F(ServiceProgram, ServesTls13TheHandshakeAndDiscoveryAndStopsOnSigterm) {
    const fs::path events = folder_ / "events.jsonl";
    const pid_t pid = Start(Switches("events.jsonl"));
    const std::string started = "Server is started on port " + std::to_string(port_) + " ";
    ASSERT_NE(WaitForEvent(events, started).find(started), std::string::npos);

    // With its input from /dev/null, s_client ends after the handshake, and its exit code tells
    // whether that succeeded.
    const auto openssl = [&](const char* version) {
        const std::string command = "openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                                    " " + version + " </dev/null >/dev/null 2>&1";
        return std::system(command.c_str());
    };
    EXPECT_EQ(openssl("-tls1_3"), 0);
    // The same command has just succeeded with TLS 1.3, so a failure here comes from the protocol
    // version and not from a missing tool or a closed port.
    EXPECT_NE(openssl("-tls1_2"), 0);

    {
        test::TestClient client(port_);
        const TCSDataPacket negotiated = client.Request(rqNegotiateTransport, "2");
        ASSERT_EQ(negotiated.dwResult, rcOK);
        TECDH mine;
        mine.Initialize();
        // The program's public key comes with the reply to the negotiation and has to be set
        // before the common secret can be computed; the client's own key goes back in the next
        // request.
        mine.SetPeerKey(negotiated.GetDataText());
        const SecureString secret = mine.GetCommonSecret();
        ASSERT_EQ(client.Request(rqExchangeKey, "", mine.GetPublicKey()).GetText(), "OK");
        // The program derives its key from the same secret, so these arguments have to match its
        // own, or neither side could read the other's encrypted packets.
        client.Key() = DeriveFileKey(std::string_view(secret.data(), secret.size()), nullptr,
                                     kdfLMD, "", 4096);
        // Sent encrypted on a connection that has not signed in; the refusal is a general text
        // that does not mention the missing sign-in.
        const TCSDataPacket refused = client.Request(rqGetAllInfo, "", "", pmEncryptCBC);
        EXPECT_EQ(refused.dwResult, rcFailed);
        EXPECT_EQ(refused.GetText(), "A network error occurred. Please reconnect and try again.");
    }
    {
        boost::asio::io_context io;
        boost::asio::ip::udp::socket udp(io, boost::asio::ip::udp::v4());
        // An empty datagram is enough to ask for the discovery answer.
        udp.send_to(boost::asio::buffer(std::string_view()),
                    {boost::asio::ip::address_v4::loopback(), port_});
        std::array<char, 2048> buffer{};
        boost::asio::ip::udp::endpoint from;
        std::size_t size = 0;
        // Received asynchronously so that run_for can limit the wait to five seconds, where a
        // blocking receive could hang. After an error or no answer the size is 0, and the empty
        // text fails the checks below.
        udp.async_receive_from(
            boost::asio::buffer(buffer), from,
            [&](const boost::system::error_code& ec, std::size_t n) { size = ec ? 0 : n; });
        io.run_for(5s);
        const std::string answer(buffer.data(), size);
        // A backward search from position 0 can match only at the start, so this checks the
        // beginning of the answer.
        EXPECT_EQ(answer.rfind("{\"server_version\":\"", 0), 0u) << answer;
        EXPECT_NE(answer.find("\"min_client_version\":\"18.0.0\",\"ipv\":\"1\",\"sspi_package\""),
                  std::string::npos)
            << answer;
    }

    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 15s), 0);
    EXPECT_NE(WaitForEvent(events, "Server stopped.", 10s).find("Server stopped."),
              std::string::npos);
}

}  // namespace
}  // namespace cv::service_host_test
