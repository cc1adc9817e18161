// A server at its descriptor limit still saves: the listener leaves the
// descriptors that saves need, so a flood of bare connections cannot make an
// auto-save fail and stop the service.

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "common/model/server_settings_storage.h"
#include "common/wire/request_codes.h"
#include "service/service_program.h"
#include "support/test_client.h"

namespace cv::save_reserve_e2e_test {
namespace {

constexpr std::string_view kAdminPassword = "Adm1n-Reserve-Pass";

// A bare TCP connection to the port on loopback; -1 when it fails.
int Connect(std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class SaveReserveProgram : public ServiceProgram {};

// The journal appends through the descriptor it holds open: a change at the
// descriptor limit is answered, the auto-saves at the limit leave the service
// running, and the stop's fold puts the change into the file.
TEST_F(SaveReserveProgram, AChangeAtTheDescriptorLimitIsKeptAndTheServiceRuns) {
    // Saves every 10 seconds (the shortest interval); the limits on connections not signed in are
    // lifted so that the flood reaches the server.
    PrepareBase(std::string("InitialAdminPassword=") + std::string(kAdminPassword) +
                "\nAutoSaveInterval=10\nPreSignInLimitPerAddress=100000\nPreSignInLimit=100000\n");
    const pid_t pid = Start(Switches("events.jsonl"));
    const std::string started = "Server is started on port " + std::to_string(port_) + " ";
    ASSERT_NE(WaitForEvent(folder_ / "events.jsonl", started).find(started), std::string::npos);
    // A low descriptor limit, set on the running program.
    const rlimit limit{128, 128};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

    std::vector<int> flood;
    {
        test::TestClient admin(port_);
        ASSERT_EQ(admin.Exchange(test::LoginRequest(rqLoginServerManager, "admin", kAdminPassword))
                      .dwResult,
                  rcOK);
        ASSERT_EQ(admin.Request(rqAddUser, "waiting", R"(<User AuthMode="1"></User>)").dwResult,
                  rcOK);
        // The flood takes every descriptor the listener is given.
        for (int i = 0; i < 200; ++i) {
            if (const int fd = Connect(port_); fd >= 0) {
                flood.push_back(fd);
            }
        }
        EXPECT_EQ(admin.Request(rqAddUser, "limit", R"(<User AuthMode="1"></User>)").dwResult, rcOK)
            << test::ReadTextFile(folder_ / "events.jsonl");
    }
    const bool running = StillRunning(pid);
    for (const int fd : flood) {
        ::close(fd);
    }
    EXPECT_TRUE(running) << test::ReadTextFile(folder_ / "events.jsonl");
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 30s), 0);
    TCRVServerSettingsStorage storage;
    storage.LoadFromFile(folder_ / "Data" / "crv_srv.cfg");
    EXPECT_NE(storage.Users().FindByName("waiting"), nullptr);
    EXPECT_NE(storage.Users().FindByName("limit"), nullptr);
}

}  // namespace
}  // namespace cv::save_reserve_e2e_test
