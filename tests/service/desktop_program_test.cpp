// End to end: cv_server on a base folder of its own, commanded by further
// starts of itself, beside cv_service, and with data it cannot save.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/passfile/kdf.h"
#include "common/wire/request_codes.h"
#include "server/hosts/desktop/command_channel.h"
#include "service/service_program.h"
#include "support/test_client.h"

namespace cv::desktop_program_test {
namespace {

constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";
constexpr std::string_view kPassword = "Correct horse 7";

class DesktopProgram : public ServiceProgram {
  protected:
    // Writes an administrator and one account, then starts cv_server and
    // waits until it serves.
    void Launch() {
        PrepareBase();
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        storage.InitializeSettings([] { return SecureString(kAdminPassword); });
        TCRVUserObject& member = storage.Users().Add();
        member.SetName("member");
        member.SetPassHash(PassHashOf(kPassword));
        member.SetAuthMode(amPassword);
        memberId_ = member.ID();
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        pid_ = StartProgram(CV_SERVER_BINARY, Switches("events.jsonl"));
        ASSERT_TRUE(Listening());
    }

    // A further start of cv_server with the command before (or after) the
    // switches; its exit code.
    int Command(const char* command, bool afterSwitches = false) {
        std::vector<std::string> args = Switches("later.jsonl");
        args.insert(afterSwitches ? args.end() : args.begin(), command);
        return WaitForExit(StartProgram(CV_SERVER_BINARY, std::move(args)), 20s);
    }

    bool Listening(std::chrono::milliseconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        do {
            try {
                test::TestClient probe(port_, 1s);
                probe.Request(rqServerQuery, "");
                return true;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }
    // True once a new connection is refused (bounded).
    bool Closed() {
        const auto until = std::chrono::steady_clock::now() + 30s;
        do {
            try {
                test::TestClient probe(port_, 1s);
            } catch (const std::exception&) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    std::unique_ptr<test::TestClient> Console() {
        auto client = std::make_unique<test::TestClient>(port_, 5s);
        client->Send(test::LoginRequest(rqLoginServerManager, "admin", kAdminPassword));
        const auto reply = client->Receive();
        return reply && reply->dwResult == rcOK ? std::move(client) : nullptr;
    }
    // A change of a server object: the member's account, unchanged.
    static TCSDataPacket ChangeMember(test::TestClient& console, const std::string& id) {
        return console.Request(rqModifyUser, id, "<User AuthMode=\"1\" Name=\"member\"></User>");
    }

    std::string memberId_;
    pid_t pid_ = 0;
};

TEST_F(DesktopProgram, FurtherStartsStopStartAndQuitItAndNoSecondServerRuns) {
    ASSERT_NO_FATAL_FAILURE(Launch());
    EXPECT_NE(Console(), nullptr);

    // Neither a start without a command nor the service starts a server; the
    // service, which has nothing else to do, fails and names the holder.
    EXPECT_EQ(WaitForExit(StartProgram(CV_SERVER_BINARY, Switches("second.jsonl")), 20s), 0);
    EXPECT_EQ(WaitForExit(Start(Switches("service.jsonl")), 20s), 1);
    EXPECT_FALSE(fs::exists(folder_ / "second.jsonl"));
    EXPECT_NE(WaitForEvent(folder_ / "service.jsonl", "is held by process", 10s)
                  .find("is held by process " + std::to_string(pid_)),
              std::string::npos);
    EXPECT_FALSE(fs::exists(folder_ / "later.jsonl"));

    EXPECT_EQ(Command("/stop"), 0);
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(StillRunning(pid_));
    EXPECT_EQ(Command("/START"), 0);
    ASSERT_TRUE(Listening());
    EXPECT_NE(Console(), nullptr);

    EXPECT_EQ(Command("/quit", true), 0);
    EXPECT_EQ(WaitForExit(pid_, 60s), 0);
    EXPECT_TRUE(WaitForEvents("Server stopped.", 2));
    EXPECT_FALSE(fs::exists(folder_ / "run" / std::string(kCommandSocketName)));

    // With none running, "/quit" ends at once without making a server.
    EXPECT_EQ(Command("/quit"), 0);
    EXPECT_FALSE(fs::exists(folder_ / "later.jsonl"));
    EXPECT_FALSE(fs::exists(folder_ / "run" / std::string(kCommandSocketName)));
}

TEST_F(DesktopProgram, AnotherUsersProcessCannotCommandIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a process as another user";
    }
    ASSERT_NO_FATAL_FAILURE(Launch());
    const fs::path socket = folder_ / "run" / std::string(kCommandSocketName);
    struct stat info {};
    ASSERT_EQ(::stat((folder_ / "run").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(2);
        }
        ::_exit(SendCommand(socket, 0xB002) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(WaitForExit(pid_, 200ms), -1);
    EXPECT_TRUE(Listening());
}

TEST_F(DesktopProgram, AFailedSaveIsLoggedOnceAndRefusesChangesUntilASaveSucceeds) {
    ASSERT_NO_FATAL_FAILURE(Launch());
    const std::string report = "The server cannot save its data:";
    const fs::path file = folder_ / "Data" / "crv_srv.cfg";
    auto console = Console();
    ASSERT_NE(console, nullptr);

    // Tests may run as root, whom no permission stops: a folder in the
    // file's place is what no save can replace.
    fs::remove(file);
    fs::create_directory(file);
    // A change is answered once its record is in the journal beside the
    // file, which still takes it; the whole file is first written by the
    // stop, which fails.
    EXPECT_EQ(ChangeMember(*console, memberId_).dwResult, rcOK);
    EXPECT_EQ(Command("/stop"), 0);
    ASSERT_TRUE(WaitForEvents(report, 1));
    EXPECT_EQ(Command("/start"), 0);
    ASSERT_TRUE(Listening());
    console = Console();
    ASSERT_NE(console, nullptr);
    const TCSDataPacket refused = ChangeMember(*console, memberId_);
    EXPECT_EQ(refused.dwResult, rcError);
    // The cause, and no path of the server's.
    EXPECT_EQ(refused.GetText(), "Is a directory");
    // Reading goes on.
    EXPECT_EQ(console->Request(rqGetAllInfo, "").dwResult, rcOK);

    // Another failing save adds nothing to the log.
    EXPECT_EQ(Command("/stop"), 0);
    ASSERT_TRUE(WaitForEvents("Server stopped.", 2));
    EXPECT_EQ(CountEvents(report), 1u);

    // With the fault gone the next save succeeds, and changes are taken again.
    fs::remove(file);
    EXPECT_EQ(Command("/start"), 0);
    ASSERT_TRUE(Listening());
    EXPECT_EQ(Command("/stop"), 0);
    ASSERT_TRUE(WaitForEvents("Server stopped.", 3));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(Command("/start"), 0);
    ASSERT_TRUE(Listening());
    console = Console();
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(ChangeMember(*console, memberId_).dwResult, rcOK);
    EXPECT_EQ(CountEvents(report), 1u);
}

}  // namespace
}  // namespace cv::desktop_program_test
