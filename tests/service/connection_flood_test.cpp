// The real program under floods of connections: a stop while they arrive,
// and accepting when the process runs out of descriptors.

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "common/model/server_settings_storage.h"
#include "common/wire/request_codes.h"
#include "service/service_program.h"
#include "support/scoped_env.h"
#include "support/test_client.h"

extern char** environ;

namespace cv::connection_flood_test {
namespace {

constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";

// Opens plain TCP connections to the port, one after the other, and holds
// them until it is destroyed; stops at the limit or when connecting fails.
class ConnectionFlood {
  public:
    ConnectionFlood(std::uint16_t port, std::size_t limit)
        : thread_([this, port, limit] {
              sockaddr_in to{};
              to.sin_family = AF_INET;
              to.sin_port = htons(port);
              to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
              while (!stop_ && held_.size() < limit) {
                  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                  if (fd < 0) {
                      break;
                  }
                  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
                      ::close(fd);
                      break;
                  }
                  held_.push_back(fd);
                  ++count_;
              }
          }) {}
    ~ConnectionFlood() {
        stop_ = true;
        thread_.join();
        for (const int fd : held_) {
            ::close(fd);
        }
    }
    ConnectionFlood(const ConnectionFlood&) = delete;
    ConnectionFlood& operator=(const ConnectionFlood&) = delete;

    std::size_t Count() const { return count_; }
    void WaitFor(std::size_t count) const {
        for (int i = 0; i < 2000 && count_ < count; ++i) {
            std::this_thread::sleep_for(5ms);
        }
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> count_{0};
    std::vector<int> held_;
    std::thread thread_;
};

class ConnectionFloodProgram : public ServiceProgram {
  protected:
    // The limits on connections not signed in are lifted, so that the
    // flood reaches the server.
    void PrepareFloodBase() {
        PrepareBase(std::string("InitialAdminPassword=") + std::string(kAdminPassword) +
                    "\nPreSignInLimitPerAddress=100000\nPreSignInLimit=100000\n");
        fs::create_directories(folder_ / "Data" / "DB" / "Dropped.dbp");
    }

    std::string Started() const {
        return "Server is started on port " + std::to_string(port_) + " ";
    }

    static std::string ReadAll(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    static std::size_t Occurrences(const std::string& text, std::string_view word) {
        std::size_t count = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
            ++count;
        }
        return count;
    }

    // The administrator signs in over a fresh connection; retried while the
    // server cannot take it yet.
    bool AdministratorSignsIn() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            try {
                test::TestClient client(port_, 3s);
                client.Send(test::LoginRequest(rqLoginServerManager, "admin", kAdminPassword));
                const auto reply = client.Receive();
                if (reply && reply->dwResult == rcOK) {
                    return true;
                }
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }
};

TEST_F(ConnectionFloodProgram, StopWhileConnectionsArriveEndsCleanlyAndSaves) {
    // The administrator's password from the environment: a password from
    // rozazava.ini is saved away at once, and the stop would then find
    // nothing left to write.
    const test::ScopedEnv password("CV_INITIAL_ADMIN_PASSWORD",
                                   std::string(kAdminPassword).c_str());
    PrepareBase("PreSignInLimitPerAddress=100000\nPreSignInLimit=100000\n");
    fs::create_directories(folder_ / "Data" / "DB" / "Dropped.dbp");
    const fs::path saved = folder_ / "Data" / "crv_srv.cfg";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string eventFile = "events" + std::to_string(round) + ".jsonl";
        const fs::path events = folder_ / eventFile;
        const pid_t pid = Start(Switches(eventFile.c_str()));
        ASSERT_NE(WaitForEvent(events, Started()).find(Started()), std::string::npos);
        // An answered change waits in the settings journal: from here on
        // only the stop, which folds the journal into the file, writes it.
        const std::string made = "Made" + std::to_string(round) + ".crvx";
        {
            test::TestClient admin(port_, 30s);
            ASSERT_EQ(
                admin.Exchange(test::LoginRequest(rqLoginServerManager, "admin", kAdminPassword))
                    .dwResult,
                rcOK);
            ASSERT_EQ(admin.Request(rqCreateDatabase, made, "").dwResult, rcOK);
        }
        fs::remove(saved);
        {
            ConnectionFlood flood(port_, 300);
            flood.WaitFor(60);
            ::kill(pid, SIGTERM);
            ASSERT_EQ(WaitForExit(pid, 30s), 0);
        }
        EXPECT_NE(ReadAll(events).find("Server stopped."), std::string::npos);
        ASSERT_TRUE(fs::exists(saved));
        TCRVServerSettingsStorage storage;
        storage.LoadFromFile(saved);
        EXPECT_NE(storage.FileObjects().FindByName("Dropped.crvx"), nullptr);
        EXPECT_NE(storage.FileObjects().FindByName(made), nullptr);
    }
}

TEST_F(ConnectionFloodProgram, OutOfDescriptorsBacksOffAndServesAgainOnceSomeAreFree) {
    PrepareFloodBase();
    const fs::path events = folder_ / "events.jsonl";
    // The program under a low descriptor limit; the shell becomes the program.
    std::vector<std::string> args = {"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"",
                                     CV_SERVICE_BINARY};
    for (auto& arg : Switches("events.jsonl")) {
        args.push_back(arg);
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    running_.push_back(pid);
    ASSERT_NE(WaitForEvent(events, Started()).find(Started()), std::string::npos);

    // At the limit the undefined-behaviour checker cannot get the pipe it
    // tests memory with, and takes a type it has not checked before for
    // invalid; connections that end in each way first make it check them.
    {
        test::TestClient client(port_);
        EXPECT_EQ(client.Request(rqNegotiateTransport, "1").dwResult, rcOK);
    }
    {
        ConnectionFlood one(port_, 1);
        one.WaitFor(1);
    }
    std::this_thread::sleep_for(300ms);

    const fs::path audit = folder_ / "Logs" / "zidoz_srv.log";
    const std::string shortage = "Too many open files";
    {
        ConnectionFlood flood(port_, 200);
        flood.WaitFor(200);
        ASSERT_EQ(flood.Count(), 200u);
        // Long enough for thousands of retries when accepting spins.
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(Occurrences(ReadAll(audit), shortage), 1u);
    }
    // The flood's connections are gone; their descriptors come free.
    EXPECT_TRUE(AdministratorSignsIn());
    const std::size_t episodes = Occurrences(ReadAll(audit), shortage);
    EXPECT_GE(episodes, 1u);
    EXPECT_LE(episodes, 5u);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 30s), 0);
}

}  // namespace
}  // namespace cv::connection_flood_test
