// A server killed while it saves must leave every database and its settings
// readable, with either the content before or after the save in progress.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>

#include "common/passfile/passfile_file.h"
#include "server/store/server_data.h"
#include "server/store/store_paths.h"
#include "store_fixture.h"

namespace cv::store_crash_test {
namespace {

const std::vector<std::string> kNames = {"A.crvx", "B.crvx"};

// Each database holds one entry "v<n>" and the comment "<n>".
void SetVersion(TCRVFileObject& fileObj, long version) {
    TPassFile& db = *fileObj.FileData();
    db.Passwords()[0].ID = "v" + std::to_string(version);
    db.Comments = std::to_string(version);
    fileObj.SetFileModified(true);
}

// The child: tells the parent that it runs, then saves new versions of both
// databases and the settings until it is killed, and tells the parent once
// when the first round of saves is complete (the parent may have stopped
// listening by then).
[[noreturn]] void RunWriter(TServerData& data, int ready) {
    try {
        ::signal(SIGPIPE, SIG_IGN);
        const char byte = 1;
        if (::write(ready, &byte, 1) != 1) {
            _exit(2);
        }
        for (bool first = true;; first = false) {
            for (const std::string& name : kNames) {
                const auto fileObj = data.Storage()->FileObjects().FindByName(name);
                SetVersion(*fileObj, std::stol(fileObj->FileData()->Comments) + 1);
            }
            data.Databases().SaveFileObjects();
            data.SetModified();
            data.SaveInfo();
            if (first) {
                [[maybe_unused]] const ssize_t written = ::write(ready, &byte, 1);
            }
        }
    } catch (...) {
    }
    _exit(1);
}

TEST(StoreCrash, KilledSavesLeaveTheOldOrTheNewContent) {
    const test::TempFolder folder;
    // Started once; each child is a copy of it, which keeps the rounds short.
    test::StoreEnv env(folder.Path());
    TServerData& data = env.Start();
    for (const std::string& name : kNames) {
        const auto fileObj = test::AddFileObject(*data.Storage(), name);
        data.Databases().CreateEmptyDatabase(*fileObj);
        data.Databases().OpenFileObject(*fileObj);
        fileObj->FileData()->Passwords().Add();
        SetVersion(*fileObj, 0);
    }
    data.SetModified();
    data.AutoSave();
    const TKey256 key = data.Storage()->FileObjects().FindByName(kNames[0])->Key();
    const std::filesystem::path settingsFile = folder / "Data" / "crv_srv.cfg";

    // Kills spread over about three save rounds, however fast the disk is.
    const auto roundStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        for (const std::string& name : kNames) {
            data.Storage()->FileObjects().FindByName(name)->SetFileModified(true);
        }
        data.Databases().SaveFileObjects();
        data.SetModified();
        data.SaveInfo();
    }
    const auto saveRound = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - roundStart) /
                           3;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> delayMicroseconds(
        0, std::clamp<long>(3 * saveRound.count(), 5000, 250000));
    std::map<std::string, long> seen;
    for (int round = 0; round < 50; ++round) {
        // The child goes on from the versions on disk.
        for (const std::string& name : kNames) {
            SetVersion(*data.Storage()->FileObjects().FindByName(name), seen[name]);
        }
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            RunWriter(data, pipeEnds[1]);
        }
        ::close(pipeEnds[1]);
        char byte = 0;
        const bool ready = ::read(pipeEnds[0], &byte, 1) == 1;
        // Every fifth kill comes after a completed round, so the versions move
        // on however slow the machine is; the others may hit any point.
        if (ready && round % 5 == 4) {
            ASSERT_EQ(::read(pipeEnds[0], &byte, 1), 1) << "round " << round;
        }
        ::close(pipeEnds[0]);
        if (ready) {
            ::usleep(static_cast<useconds_t>(delayMicroseconds(random)));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(ready && WIFSIGNALED(status)) << "the writer failed in round " << round;

        TCRVServerSettingsStorage settings;
        ASSERT_NO_THROW(settings.LoadFromFile(settingsFile)) << "round " << round;
        EXPECT_NE(settings.FileObjects().FindByName(kNames[1]), nullptr);
        for (const std::string& name : kNames) {
            const auto file = DatabaseFolder(env.StorageDir(), name) / kDatabaseFileName;
            std::unique_ptr<TPassFile> db;
            ASSERT_NO_THROW(db = LoadPassFileFromFile(file, key)) << name << " round " << round;
            const long version = std::stol(db->Comments);
            EXPECT_EQ(test::EntryNames(*db), std::vector<std::string>{"v" + db->Comments});
            EXPECT_GE(version, seen[name]) << name << " went back in round " << round;
            seen[name] = version;
        }
    }
    // The kills hit saves in progress, not only start-ups.
    EXPECT_GT(seen[kNames[0]] + seen[kNames[1]], 0);
}

}  // namespace
}  // namespace cv::store_crash_test
