// End to end: cv_service on a base folder whose disk fills up. The base is a
// small tmpfs mounted in a mount namespace of the program's own (unshare),
// so the mount ends with the last process in it and never shows outside.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <thread>

#include "common/model/server_settings_storage.h"
#include "common/passfile/kdf.h"
#include "common/wire/request_codes.h"
#include "service/service_program.h"
#include "support/test_client.h"

namespace cv::full_disk_e2e_test {
namespace {

constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";
constexpr std::string_view kDiskFull = "There is not enough space on the disk.";

// $1 base (the mount point), $2 the prepared files, $3 the program, $4 its
// runtime folder, $5 its event log, $6 the folder of the test's requests.
// On "fill" a file takes all the space left, on "free" it goes; the helper
// ends with the program, whose process the shell becomes.
constexpr const char* kScript = R"(
mount -t tmpfs -o size=4m,mode=0700 tmpfs "$1" || exit 97
cp -a "$2/Cert" "$2/CA" "$2/Data" "$2/rozazava.ini" "$1/" || exit 98
(
  while kill -0 $$ 2>/dev/null; do
    if [ -e "$6/fill" ] && [ ! -e "$6/filled" ]; then
      dd if=/dev/zero of="$1/filler" bs=64k 2>/dev/null
      touch "$6/filled"
    fi
    if [ -e "$6/free" ] && [ ! -e "$6/freed" ]; then
      rm -f "$1/filler"
      touch "$6/freed"
    fi
    sleep 0.05
  done
) &
exec "$3" --base "$1" --runtime-dir "$4" --event-log "$5"
)";

class FullDiskProgram : public ServiceProgram {
  protected:
    bool WaitForFile(const fs::path& file) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(file)) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    std::unique_ptr<test::TestClient> Console() {
        auto client = std::make_unique<test::TestClient>(port_, 5s);
        client->Send(test::LoginRequest(rqLoginServerManager, "admin", kAdminPassword));
        const auto reply = client->Receive();
        return reply && reply->dwResult == rcOK ? std::move(client) : nullptr;
    }
    TCSDataPacket ChangeMember(test::TestClient& console) {
        return console.Request(rqModifyUser, memberId_,
                               "<User AuthMode=\"1\" Name=\"member\"></User>");
    }

    std::string memberId_;
};

TEST_F(FullDiskProgram, AFullDiskRefusesChangesWithItsCauseAndTheServiceServesOn) {
    PrepareBase("AutoSaveInterval=10\n");
    fs::create_directories(folder_ / "Data");
    {
        TCRVServerSettingsStorage storage;
        storage.InitializeSettings([] { return SecureString(kAdminPassword); });
        TCRVUserObject& member = storage.Users().Add();
        member.SetName("member");
        member.SetAuthMode(amPassword);
        memberId_ = member.ID();
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
    }
    const fs::path base = folder_ / "base";
    const fs::path requests = folder_ / "requests";
    fs::create_directories(base);
    fs::create_directories(requests);
    const pid_t pid =
        StartProgram("/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c",
                                          kScript, "sh", base.string(), folder_.string(),
                                          CV_SERVICE_BINARY, (folder_ / "run").string(),
                                          (folder_ / "events.jsonl").string(), requests.string()});
    const std::string started = "Server is started on port " + std::to_string(port_);
    ASSERT_NE(WaitForEvent(folder_ / "events.jsonl", started).find(started), std::string::npos)
        << "exit code " << WaitForExit(pid, 0ms);
    auto console = Console();
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(ChangeMember(*console).dwResult, rcOK);

    std::ofstream(requests / "fill").put('1');
    ASSERT_TRUE(WaitForFile(requests / "filled"));
    // Answered either way until the change itself waits for its save; what
    // follows the auto-save is what is pinned here.
    const TCSDataPacket first = ChangeMember(*console);
    if (first.dwResult != rcOK) {
        EXPECT_EQ(first.GetText(), kDiskFull);
    }
    const std::string report = "The server cannot save its data:";
    EXPECT_NE(WaitForEvent(folder_ / "events.jsonl", report, 40s).find(report), std::string::npos);
    const TCSDataPacket refused = ChangeMember(*console);
    EXPECT_EQ(refused.dwResult, rcError);
    EXPECT_EQ(refused.GetText(), kDiskFull);
    EXPECT_EQ(console->Request(rqGetAllInfo, "").dwResult, rcOK);
    EXPECT_TRUE(StillRunning(pid)) << "the service stopped";

    std::ofstream(requests / "free").put('1');
    ASSERT_TRUE(WaitForFile(requests / "freed"));
    const std::string again = "changes are accepted";
    EXPECT_NE(WaitForEvent(folder_ / "events.jsonl", again, 40s).find(again), std::string::npos);
    EXPECT_EQ(ChangeMember(*console).dwResult, rcOK);
    EXPECT_EQ(CountEvents(report), 1u);

    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 60s), 0);
}

}  // namespace
}  // namespace cv::full_disk_e2e_test
