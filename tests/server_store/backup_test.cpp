/*
 * Checks how the server names, writes, schedules and prunes its zip backups, using real files in a
 * temporary folder and a clock the tests set. The naming rule is checked alone through a table of
 * times. The other tests share a fixture that builds a small server folder and hands it to the
 * backup service through a sources object, which also collects the alerts. Results are read back
 * from disk: zip entries, folder listings, event log entries and the backup log text. A test that
 * ticks the service has to wait until it is idle before it looks at any of these.
 */
#include "server/store/backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "platform/event_log.h"
#include "platform/text.h"
#include "server/core/server_log.h"
#include "server/core/text_store.h"
#include "support/temp_folder.h"

namespace cv::backup_test {
namespace {

namespace fs = std::filesystem;
using test::ReadTextFile;
using test::TempFolder;
using test::WriteTextFile;

TDateTime At(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0) {
    return EncodeDateTime(year, month, day, hour, minute, second, ms);
}

// Entry name -> content of a zip held in memory or on disk.
std::map<std::string, std::string> ReadZip(zip_t* archive) {
    std::map<std::string, std::string> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t info;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &info);
        // The size in the entry's stat is the uncompressed one, so a single read into a buffer of
        // that length must return the whole entry; a short read fails the count check.
        std::string content(static_cast<std::size_t>(info.size), '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        EXPECT_NE(file, nullptr);
        EXPECT_EQ(zip_fread(file, content.data(), content.size()),
                  static_cast<zip_int64_t>(content.size()));
        zip_fclose(file);
        entries[info.name] = content;
    }
    // Discarding closes the archive without writing anything back, which suits both the file and
    // the memory case.
    zip_discard(archive);
    return entries;
}

// An archive that cannot be opened is a recorded failure and an empty map, so the calling test
// carries on to its own checks.
std::map<std::string, std::string> ReadZipFile(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    return ReadZip(archive);
}

std::map<std::string, std::string> ReadZipText(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It is not copied either, so bytes must outlive
    // the archive, which holds because ReadZip closes it before returning.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        // Opening takes over the source only when it succeeds; after a failure it still belongs to
        // this function.
        zip_source_free(source);
        ADD_FAILURE() << "not a zip";
        return {};
    }
    return ReadZip(archive);
}

std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted to be comparable with the
    // literal lists in the tests.
    std::sort(names.begin(), names.end());
    return names;
}

// Turns a local time, counted in days, into whole Unix seconds: a UTC value 1.5 days after the
// epoch becomes 129600. The function returns void because ASSERT_EQ needs that, and a failed
// assert leaves only this helper, not the test.
void SetLocalFileTime(const fs::path& path, TDateTime local) {
    const double seconds = (LocalToUTC(local) - kUnixDateDelta) * 86400.0;
    struct timespec times[2];
    // A day fraction is rarely exact in binary, so the product is rounded; plain truncation could
    // land a second early and upset the cleanup case that hangs on one second.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::llround(seconds));
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(BackupFileName, FollowsTheSchedule) {
    struct Case {
        int regular;
        int hours;
        TDateTime now;
        const char* name;
    };
    // Kind 1 names the start of the current slot, counted from 08:00: with 5 hours the slots are
    // 08, 13 and 18, so 19:30 gives 1800. The end is inclusive, 20:00 still counts and a
    // millisecond later does not. An interval of 0 is expected to act as one hour. Kinds 2, 3 and
    // 4 give day, week and month and ignore the window, as 23:59 shows. Weeks pair the calendar
    // year with the ISO week number, so 1 January 2027 gives 2027_53. Other kinds give no name.
    const Case cases[] = {
        {1, 4, At(2026, 12, 14, 7, 59, 59, 999), ""},
        {1, 4, At(2026, 12, 14, 8, 0), "2026_12_14_0800_zidoz_srv.zip"},
        {1, 4, At(2026, 12, 14, 11, 59, 59, 999), "2026_12_14_0800_zidoz_srv.zip"},
        {1, 4, At(2026, 12, 14, 12, 0), "2026_12_14_1200_zidoz_srv.zip"},
        {1, 4, At(2026, 12, 14, 16, 0), "2026_12_14_1600_zidoz_srv.zip"},
        {1, 4, At(2026, 12, 14, 20, 0), "2026_12_14_2000_zidoz_srv.zip"},
        {1, 4, At(2026, 12, 14, 20, 0, 0, 1), ""},
        {1, 5, At(2026, 12, 14, 13, 0), "2026_12_14_1300_zidoz_srv.zip"},
        {1, 5, At(2026, 12, 14, 19, 30), "2026_12_14_1800_zidoz_srv.zip"},
        {1, 0, At(2026, 12, 14, 9, 30), "2026_12_14_0900_zidoz_srv.zip"},
        {2, 4, At(2026, 3, 5, 23, 59), "2026_03_05_zidoz_srv.zip"},
        {3, 4, At(2027, 1, 1, 10, 0), "2027_53_zidoz_srv.zip"},
        {3, 4, At(2026, 1, 1, 10, 0), "2026_01_zidoz_srv.zip"},
        {3, 4, At(2026, 12, 14, 10, 0), "2026_51_zidoz_srv.zip"},
        {3, 4, At(2024, 12, 30, 10, 0), "2024_01_zidoz_srv.zip"},
        {3, 4, At(2021, 1, 3, 10, 0), "2021_53_zidoz_srv.zip"},
        {4, 4, At(2026, 7, 31, 10, 0), "2026_07_zidoz_srv.zip"},
        {0, 4, At(2026, 7, 31, 10, 0), ""},
        {5, 4, At(2026, 7, 31, 10, 0), ""},
    };
    for (const Case& c : cases) {
        TBackupOptions options;
        options.BackupRegular = c.regular;
        options.BackupHours = c.hours;
        // Times of day are fractions of a day, so 8.0 / 24 is 08:00; the literal must be floating
        // point, as 8 / 24 would be 0.
        options.BackupFrom = 8.0 / 24;
        options.BackupTo = 20.0 / 24;
        EXPECT_EQ(GetBackupFileName(options, c.now), c.name) << c.regular << " " << c.now;
    }
}

// A server folder: storage with database folders, data files, an audit log,
// the backup and log folders, and a clock.
class BackupTest : public ::testing::Test {
  protected:
    // The server log is built from the event log and the folder, so both members must stay
    // declared before it.
    BackupTest() : serverLog_(eventLog_, folder_.Path()) {
        options_.BackupRegular = 1;
        options_.BackupHours = 4;
        options_.BackupFrom = 8.0 / 24;
        options_.BackupTo = 20.0 / 24;
        options_.BackupsFolder = folder_ / "Backups";
        options_.LogFileFolder = folder_ / "Logs";
        options_.BackupLog = "backup.log";
        // Only the log folder is made here. The backup folder is left to the service, and the tick
        // test relies on it being absent until a slot is due.
        fs::create_directories(options_.LogFileFolder);
        fs::create_directories(Storage());

        WriteTextFile(Storage() / "A.dbp" / "_database.crvf", "database A");
        WriteTextFile(Storage() / "A.dbp" / "1B4E28BA-2FA1-11D2-883F-0016D3CCA427", "document");
        // FindDatabase knows no object for this folder, so it must be left out of the zip, and
        // without an error event.
        WriteTextFile(Storage() / "Orphan.dbp" / "_database.crvf", "no object");
        // Not a folder: it cannot be packed, and the backup goes on without it.
        WriteTextFile(Storage() / "Broken.dbp", "a file");
        WriteTextFile(folder_ / "Data" / "crv_srv.cfg", "settings");
        WriteTextFile(folder_ / "Data" / "certs.cfg", "certificates");
        WriteTextFile(folder_ / "Data" / "sync_srv.cfg", "mirror list");
        // The last line has no line end, as if the log were being written at that moment; the zip
        // test expects this tail to be cut off.
        WriteTextFile(folder_ / "Logs" / "zidoz_srv.log", "line 1\nline 2\nhalf a li");
        database_->SetName("A.crvx");
        broken_->SetName("Broken.crvx");
    }

    fs::path Storage() const { return folder_ / "Data" / "DB"; }

    // The fixture's own options, folders, databases and clock.
    class Sources final : public TBackupSources {
      public:
        // Keeps a reference, so each call sees the fixture's present options and clock, and a test
        // can change them after construction.
        explicit Sources(BackupTest& fixture) : fixture_(fixture) {}
        TBackupOptions Options() const override { return fixture_.options_; }
        fs::path StorageFolder() const override { return fixture_.Storage(); }
        std::shared_ptr<TCRVFileObject> FindDatabase(std::string_view name) const override {
            for (const auto& database : {fixture_.database_, fixture_.broken_}) {
                if (SameText(name, database->Name())) {
                    return database;
                }
            }
            // An empty pointer is the answer for a name without an object, which is the case of
            // the orphan folder.
            return {};
        }
        fs::path DataFolder() const override { return fixture_.folder_ / "Data"; }
        fs::path AuditLogFile() const override {
            return fixture_.folder_ / "Logs" / "zidoz_srv.log";
        }
        void BackupAlert(const std::string& text) override {
            // Alerts may arrive from the service's worker thread while the test thread reads them,
            // so both sides take this mutex.
            const std::lock_guard lock(fixture_.alertMutex_);
            fixture_.alerts_.push_back(text);
        }
        TDateTime LocalNow() const override { return fixture_.now_.load(); }

      private:
        BackupTest& fixture_;
    };

    // Each call gives a service with no memory of earlier ones but with the same folders and
    // alerts, which is how a test imitates a restart.
    std::unique_ptr<TBackupService> MakeService() {
        return std::make_unique<TBackupService>(sources_, serverLog_, texts_);
    }

    // Returns a copy made under the lock, so the caller can inspect it without holding the mutex.
    std::vector<std::string> Alerts() {
        const std::lock_guard lock(alertMutex_);
        return alerts_;
    }

    TempFolder folder_;
    MemoryEventLog eventLog_;
    ServerLog serverLog_;
    TextStore texts_;
    TBackupOptions options_;
    std::shared_ptr<TCRVFileObject> database_ = std::make_shared<TCRVFileObject>();
    std::shared_ptr<TCRVFileObject> broken_ = std::make_shared<TCRVFileObject>();
    // Atomic because the test thread sets the clock and LocalNow may read it from another thread.
    std::atomic<TDateTime> now_{At(2026, 12, 14, 9, 30)};
    std::mutex alertMutex_;
    std::vector<std::string> alerts_;
    // Declared last, so it is destroyed before the members it reaches through its reference.
    Sources sources_{*this};
};

TEST_F(BackupTest, ZipHoldsTheDatabasesDataFilesAndCompleteAuditLines) {
    const auto service = MakeService();
    service->BackupDatabases("manual_zidoz_srv.zip");

    const fs::path zipPath = options_.BackupsFolder / "manual_zidoz_srv.zip";
    struct stat info {};
    ASSERT_EQ(::stat(zipPath.c_str(), &info), 0);
    // The mask leaves only the permission bits: the owner may read and write, nobody else has
    // access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto entries = ReadZipFile(zipPath);
    std::set<std::string> names;
    for (const auto& [name, content] : entries) {
        names.insert(name);
    }
    // The folder A.dbp appears as A.crvx and the audit log under the extension ~log; neither
    // Broken nor Orphan has an entry.
    EXPECT_EQ(names, (std::set<std::string>{"A.crvx", "crv_srv.cfg", "certs.cfg", "sync_srv.cfg",
                                            "zidoz_srv.~log"}));
    EXPECT_EQ(entries.at("crv_srv.cfg"), "settings");
    EXPECT_EQ(entries.at("zidoz_srv.~log"), "line 1\nline 2\n");
    // A database entry is itself a zip, so it is opened from memory; its entries are named
    // relative to the database folder.
    EXPECT_EQ(
        ReadZipText(entries.at("A.crvx")),
        (std::map<std::string, std::string>{{"_database.crvf", "database A"},
                                            {"1B4E28BA-2FA1-11D2-883F-0016D3CCA427", "document"}}));

    // Nothing is left behind: not in the storage, not in the backup folder.
    EXPECT_EQ(FileNames(Storage()),
              (std::vector<std::string>{"A.dbp", "Broken.dbp", "Orphan.dbp"}));
    EXPECT_EQ(FileNames(options_.BackupsFolder),
              (std::vector<std::string>{"manual_zidoz_srv.zip"}));

    const std::string done =
        "Backup of databases completed. File name: " + fs::absolute(zipPath).string();
    EXPECT_EQ(Alerts(), (std::vector<std::string>{done}));
    const auto events = eventLog_.Entries();
    // An assert, since the entries are indexed next. The failed database adds one error between
    // start and completion and does not stop the backup.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].text, "Starting backup of databases...");
    EXPECT_EQ(events[1].type, EventType::Error);
    EXPECT_TRUE(events[1].text.starts_with("Could not save the file \"Broken.dbp\" "));
    EXPECT_EQ(events[2].text, done);
    EXPECT_EQ(ReadTextFile(options_.LogFileFolder / "backup.log"), "09:30:00: " + done + "\r\n");

    // The same name again: nothing done, nothing said.
    service->BackupDatabases("manual_zidoz_srv.zip");
    EXPECT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(eventLog_.Entries().size(), 3u);
}

TEST_F(BackupTest, AnUnusableBackupFolderIsReportedEverywhere) {
    WriteTextFile(folder_ / "plain", "a file, not a folder");
    // A directory cannot be created beneath a plain file, whatever rights the test runs with, so
    // the failure does not depend on the user.
    options_.BackupsFolder = folder_ / "plain" / "Backups";
    MakeService()->BackupDatabases("x_zidoz_srv.zip");

    const auto alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("x_zidoz_srv.zip"), std::string::npos);
    EXPECT_NE(alerts[0].find("Could not access directory"), std::string::npos);
    const auto events = eventLog_.Entries();
    // The single event is the error itself: the folder problem must show before the event that
    // announces a start.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, EventType::Error);
    EXPECT_EQ(ReadTextFile(options_.LogFileFolder / "backup.log"),
              "Error 09:30:00: " + alerts[0] + "\r\n");
}

TEST_F(BackupTest, TicksWriteOneBackupPerSlotOnAWorkerThread) {
    auto service = MakeService();
    // The clock and the tick argument get the same time, and waiting for idle makes the files and
    // alerts of this tick complete before the next check.
    const auto tick = [&](TDateTime at) {
        now_ = at;
        service->BackupTick(at);
        service->WaitIdle();
    };
    tick(At(2026, 12, 14, 7, 0));  // before the window, AutoBackup off
    EXPECT_FALSE(fs::exists(options_.BackupsFolder));
    tick(At(2026, 12, 14, 9, 0));
    tick(At(2026, 12, 14, 11, 59));
    // 09:00 and 11:59 both fall into the 08:00 slot, so the second tick must not write or alert
    // again.
    EXPECT_EQ(Alerts().size(), 1u);
    tick(At(2026, 12, 14, 12, 0));
    EXPECT_EQ(FileNames(options_.BackupsFolder),
              (std::vector<std::string>{"2026_12_14_0800_zidoz_srv.zip",
                                        "2026_12_14_1200_zidoz_srv.zip"}));
    EXPECT_EQ(service->LastBackupFileName(), "2026_12_14_1200_zidoz_srv.zip");

    // After a restart the slot's file exists: nothing is written again.
    service = MakeService();
    // 13:00 belongs to the 12:00 slot. The new service finds that file on disk, adopts its name as
    // the last backup and leaves the alert count at 2.
    tick(At(2026, 12, 14, 13, 0));
    EXPECT_EQ(Alerts().size(), 2u);
    EXPECT_EQ(service->LastBackupFileName(), "2026_12_14_1200_zidoz_srv.zip");
}

TEST_F(BackupTest, AutoBackupRunsOnceAfterStartWhenNoSlotIsDue) {
    options_.BackupRegular = 0;
    options_.AutoBackup = true;
    const auto service = MakeService();
    // With kind 0 no slot ever gives a name, so the first tick makes the automatic backup, named
    // to the second; a tick one minute later must add nothing.
    for (const TDateTime at : {At(2026, 12, 14, 11, 27, 45), At(2026, 12, 14, 11, 28, 45)}) {
        now_ = at;
        service->BackupTick(at);
        service->WaitIdle();
    }
    EXPECT_EQ(FileNames(options_.BackupsFolder),
              (std::vector<std::string>{"20261214_112745_zidoz_srv.zip"}));
}

TEST_F(BackupTest, CleanupRemovesOnlyOldOrSurplusServerBackups) {
    const TDateTime now = At(2026, 12, 14, 12, 0);
    struct Case {
        int deleteOld;
        int limit;
        std::vector<std::string> kept;
    };
    // name -> age in days; "x.zip" is older than all and never the server's.
    const std::map<std::string, double> ages = {
        {"x.zip", 30},          {"a_zidoz_srv.zip", 7}, {"b_zidoz_srv.zip", 7 - 1.0 / 86400},
        {"c_zidoz_srv.zip", 3}, {"d_zidoz_srv.zip", 1}, {"e_zidoz_srv.zip", 0.5},
    };
    // Zero switches a rule off. With 7 days, a file exactly 7 days old goes and one a second
    // younger stays. With limit 3 the newest three server backups stay, and x.zip is not counted.
    // With 2 and 1, age removes a, b and c, then the limit removes d.
    const Case cases[] = {
        {0,
         0,
         {"a_zidoz_srv.zip", "b_zidoz_srv.zip", "c_zidoz_srv.zip", "d_zidoz_srv.zip",
          "e_zidoz_srv.zip", "x.zip"}},
        {7,
         0,
         {"b_zidoz_srv.zip", "c_zidoz_srv.zip", "d_zidoz_srv.zip", "e_zidoz_srv.zip", "x.zip"}},
        {0, 3, {"c_zidoz_srv.zip", "d_zidoz_srv.zip", "e_zidoz_srv.zip", "x.zip"}},
        {2, 1, {"e_zidoz_srv.zip", "x.zip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.deleteOld) + "/" + std::to_string(c.limit));
        fs::remove_all(options_.BackupsFolder);
        fs::create_directories(options_.BackupsFolder);
        for (const auto& [name, age] : ages) {
            WriteTextFile(options_.BackupsFolder / name, "zip");
            // Set after writing, because writing would reset the modification time; ages are in
            // days, so they subtract directly from the date.
            SetLocalFileTime(options_.BackupsFolder / name, now - age);
        }
        // The log is appended to, so it must start afresh for the line count to cover this case
        // alone.
        fs::remove(options_.LogFileFolder / "backup.log");
        options_.DeleteOldBackups = c.deleteOld;
        options_.LimitNumberBackups = c.limit;
        now_ = now;
        MakeService()->CleanupOldBackups();
        EXPECT_EQ(FileNames(options_.BackupsFolder), c.kept);

        // One backup-log line per deleted file.
        const std::string log = ReadTextFile(options_.LogFileFolder / "backup.log");
        // For the last case this is 6 - 2 = 4 files, hence four log lines.
        const std::size_t deleted = ages.size() - c.kept.size();
        EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')), deleted);
        if (deleted > 0) {
            EXPECT_NE(log.find("12:00:00: Deleting old backup file \"" +
                               fs::absolute(options_.BackupsFolder).string()),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace cv::backup_test
