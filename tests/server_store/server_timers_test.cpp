/*
 * Drives the server's periodic duties with a clock set by hand and reads run counters to see which
 * of them came due. The fixture's At moves the clock and ticks once. Duties may still be running
 * when the tick returns, so the tests wait for them before checking a finished duty's effect.
 * Settings are written first and take effect through ApplyTimerSettings. The last two tests call
 * the idle limit and the warning collection directly, without any timer.
 */
#include "server/store/server_timers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <shared_mutex>
#include <thread>

#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "server/store/backup.h"
#include "server/store/server_warnings.h"
#include "support/handler_test_env.h"
#include "support/no_backups.h"

namespace cv::server_timers_test {
namespace {

namespace fs = std::filesystem;

// A TDateTime counts days, so a second is 1/86400 of one.
constexpr TDateTime kSecond = 1.0 / 86400;
constexpr TDateTime kMinute = 60 * kSecond;
// A fixed local time, so that the schedule does not follow the machine's.
const TDateTime kStart = EncodeDateTime(2026, 3, 2, 3, 0, 0, 0);

class ServerTimersTest : public ::testing::Test {
  protected:
    // The members are already built when this body runs, so timers_ exists before the clock reads
    // kStart. The tests call ApplyTimerSettings afterwards, and their intervals count from kStart.
    ServerTimersTest() {
        test_.clock.Set(kStart);
        test_.settings.StorageDir = test_.folder.Path() / "DB" / "";
        fs::create_directories(test_.settings.StorageDir);
    }

    // The offset counts from kStart, not from the previous call, so a smaller offset than before
    // sets the clock back.
    void At(TDateTime offset) {
        test_.clock.Set(kStart + offset);
        timers_.Tick();
    }

    test::HandlerTestEnv test_;
    test::NoBackups noBackups_{test_.folder.Path()};
    TBackupService backups_{noBackups_, test_.log, test_.texts};
    // Built from the members above it, so it must stay last: it is constructed after them and
    // destroyed before them.
    ServerTimers timers_{test_.settings,  test_.data, test_.connections, backups_,
                         test_.ipChecker, test_.log,  test_.clock};
};

TEST_F(ServerTimersTest, AutoSaveRunsWithTheListenerDownAndStopsWithTheServer) {
    ASSERT_FALSE(test_.connections.Active());
    test_.settings.AutoSaveInterval = 10;
    timers_.ApplyTimerSettings();
    test_.data.SetModified();
    const fs::path file = test_.data.DataFolder() / "crv_srv.cfg";
    // The file must be missing here, or finding it later would not prove that the timer's save
    // wrote it.
    ASSERT_FALSE(fs::exists(file));

    At(9 * kSecond);
    timers_.WaitIdle();
    EXPECT_EQ(timers_.RunCounts().autoSave, 0);
    At(10 * kSecond);
    timers_.WaitIdle();
    EXPECT_EQ(timers_.RunCounts().autoSave, 1);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(test_.data.Modified());

    timers_.ServerStopped();
    // Fifty seconds after the last save is five intervals, yet the count must stay at 1.
    At(kMinute);
    timers_.WaitIdle();
    EXPECT_EQ(timers_.RunCounts().autoSave, 1);
    // A start switches it on again.
    timers_.ServerStarted(false);
    At(kMinute + 10 * kSecond);
    timers_.WaitIdle();
    EXPECT_EQ(timers_.RunCounts().autoSave, 2);
}

// The save waits for the storage lock held here, as a save waits for a slow
// disk: the tick goes on, the other duties run, and the save is not started a
// second time while it runs.
TEST_F(ServerTimersTest, SlowDutyDoesNotDelayTheOthers) {
    test_.settings.AutoDisconnectClients = true;
    test_.settings.MirrorRole = 1;
    timers_.ApplyTimerSettings();
    test_.data.SetModified();
    // The empty mirror push ends at once; once it has, the next tick starts
    // it again. Waiting for it after every tick keeps the count exact.
    const auto mirrorEnded = [this] {
        // Gives up after 1000 waits of 10 ms, about ten seconds, so a push that hangs does not
        // block the test for ever.
        for (int wait = 0; wait < 1000 && timers_.MirrorRunning(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    {
        // Held by the test's own thread, so WaitIdle must not be called in this block: the save
        // could not end before the lock is released, and the test would wait for itself.
        const std::shared_lock held(*test_.data.Storage());
        At(10 * kSecond);
        ASSERT_EQ(timers_.RunCounts().autoSave, 1);
        mirrorEnded();
        for (int minute = 1; minute <= 5; ++minute) {
            At(minute * kMinute);
            mirrorEnded();
        }
        EXPECT_TRUE(timers_.SaveRunning());
        const ServerTimers::Runs runs = timers_.RunCounts();
        EXPECT_EQ(runs.autoSave, 1);
        // The ticks at one to five minutes each start it once; the tick at ten seconds comes too
        // early for it.
        EXPECT_EQ(runs.idleSignOut, 5);
        EXPECT_EQ(runs.backup, 5);
        // The first at ten seconds, then one a minute.
        EXPECT_EQ(runs.mirror, 6);
    }
    // The lock is free now, so the waiting save can end; only then may the next tick start a
    // second one.
    timers_.WaitIdle();
    At(6 * kMinute);
    timers_.WaitIdle();
    EXPECT_EQ(timers_.RunCounts().autoSave, 2);
}

TEST_F(ServerTimersTest, SettingsDecideWhichTimersRun) {
    test_.settings.AutoSyncAD = true;
    test_.settings.AutoSyncInterval = 240;
    test_.settings.AutoSyncAzure = true;
    test_.settings.AutoSyncIntervalAzure = 240;
    // Both intervals are 240 minutes, so the Azure one is moved to 270 and the call returns true.
    // The second call finds them apart already and returns false.
    EXPECT_TRUE(timers_.ApplyTimerSettings());
    EXPECT_EQ(test_.settings.AutoSyncIntervalAzure, 270);
    EXPECT_FALSE(timers_.ApplyTimerSettings());

    At(239 * kMinute);
    timers_.WaitIdle();
    EXPECT_EQ(timers_.RunCounts().adSync, 0);
    At(240 * kMinute);
    timers_.WaitIdle();
    EXPECT_EQ(timers_.RunCounts().adSync, 1);
    EXPECT_EQ(timers_.RunCounts().azureSync, 0);
    At(270 * kMinute);
    timers_.WaitIdle();
    EXPECT_EQ(timers_.RunCounts().azureSync, 1);
    // Idle sign-out and the mirror push stay off unless set.
    EXPECT_EQ(timers_.RunCounts().idleSignOut, 0);
    EXPECT_EQ(timers_.RunCounts().mirror, 0);

    // A clock set back an hour does not wait an hour longer than the
    // interval.
    test_.settings.AutoSyncAzure = false;
    timers_.ApplyTimerSettings();
    // The AD run was at minute 240 and the clock falls from 270 to 210. Counting on from the old
    // run would make the next one due at 480; the test expects it by 210 + 240 = 450.
    At(270 * kMinute - 60 * kMinute);
    At(270 * kMinute - 60 * kMinute + 240 * kMinute);
    timers_.WaitIdle();
    EXPECT_EQ(timers_.RunCounts().adSync, 2);
}

TEST_F(ServerTimersTest, StorageScanRunsOnceAfterAStart) {
    timers_.ApplyTimerSettings();
    timers_.ServerStarted(true);
    At(0.05 * kSecond);
    timers_.WaitIdle();
    EXPECT_EQ(timers_.RunCounts().storageScan, 0);
    // The scan comes due between 0.05 and 0.2 seconds after the start, and the tick ten minutes
    // later must not repeat it.
    At(0.2 * kSecond);
    At(10 * kMinute);
    timers_.WaitIdle();
    EXPECT_EQ(timers_.RunCounts().storageScan, 1);
}

// A limit of 10 is 10/1000 of a day, 14.4 minutes, so 14 idle minutes pass and 15 do not. A limit
// of 60 is 86.4 minutes.
TEST(IdleSignOut, LimitCountsThousandthsOfADay) {
    const TDateTime last = kStart;
    const struct {
        int limit;
        double idleMinutes;
        bool dropped;
    } cases[] = {{10, 14, false}, {10, 15, true}, {60, 86, false}, {60, 87, true}};
    for (const auto& item : cases) {
        EXPECT_EQ(IdleTooLong(last + item.idleMinutes * kMinute, last, item.limit), item.dropped)
            << item.limit << " " << item.idleMinutes;
    }
}

TEST(ServerWarnings, ChecksInOrderWithCommaDecimals) {
    test::HandlerTestEnv test;
    const fs::path base = test.folder.Path();
    const fs::path logs = base / "full-logs";
    fs::create_directories(logs);
    // One byte each, so the number of files brings the warning while their total size still prints
    // as 0,00 GB.
    for (int i = 0; i < 501; ++i) {
        std::ofstream(logs / ("log" + std::to_string(i) + ".txt")) << "x";
    }
    TCRVServerSettingsStorage& storage = test.Storage();
    TCRVUserObject& admin = storage.Users().Add();
    admin.SetID(AdminUserID);
    admin.SetName("admin");
    // The same password as initialAdminPassword below, which is what brings the weak password
    // warning.
    admin.SetPassHash(PassHashOf("Initial-31c"));
    TCRVUserObject& old = storage.Users().Add();
    old.SetName("old");
    old.SetAuthMode(amWindows);
    // The lower-case scheme must be recognised as a WinNT path too.
    old.SetAdsPath("winnt://CORP/old");

    const ServerWarningInputs inputs{.programFolder = base,
                                     .dataFolder = base / "missing-data",
                                     .backupsFolder = base / "no-backups",
                                     .logFolder = logs,
                                     .initialAdminPassword = SecureString("Initial-31c")};
    // 1073741824 is 2 to the power of 30, one GB as the texts count it: five and a half print as
    // 5,50 and two as 2,00.
    const ServerMachineFigures machine{.freeDataBytes = 5 * 1073741824ULL + 1073741824ULL / 2,
                                       .physicalMemoryBytes = 2 * 1073741824ULL};
    const std::vector<std::string> warnings =
        CollectServerWarnings(test.texts, storage, inputs, machine);
    const std::vector<std::string> expected = {
        "Unable to save data.=Server cannot write in the data directory. Make sure the server "
        "account has full access rights on \"" +
            (base / "missing-data").string() + "\".",
        "Weak server password!=The built-in administrator still has the first password it was "
        "given at installation. Please set a new strong password as soon as possible.",
        "Low disk space.=5,50 GB of free space remaining on disk. You may need to perform a disk "
        "cleanup to avoid possible data loss.",
        "Low RAM=2,00 GB of RAM available. You may need to adjust your system to increase the "
        "server performance.",
        "Full logs folder.=501 files of total size 0,00 GB found in the logs folder. You may want "
        "to archive or delete old log files.",
        "Synchronize with Active Directory (AD)=User objects with WinNT AD path found. Please "
        "re-synchronize all users and groups with Active Directory.",
    };
    // Compares whole lists, so the order of the warnings counts as well as their text.
    EXPECT_EQ(warnings, expected);

    // A changed password, a machine that measures up: only the folders speak.
    admin.SetPassHash(PassHashOf("Changed-31d"));
    old.SetAdsPath("LDAP://CN=old,DC=corp");
    const ServerMachineFigures ample{.freeDataBytes = 20 * 1073741824ULL,
                                     .physicalMemoryBytes = 8 * 1073741824ULL};
    // The two left are the missing data folder and the full logs folder, since the inputs are
    // unchanged.
    EXPECT_EQ(CollectServerWarnings(test.texts, storage, inputs, ample).size(), 2u);
}

}  // namespace
}  // namespace cv::server_timers_test
