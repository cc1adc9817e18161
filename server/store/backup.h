#pragma once
// Scheduled zip backups of the hosted databases and the server's data files,
// the backup log, and the removal of old backups.
//
// A backup never runs on the thread that asks for it from the timer: the
// tick starts it on a worker thread of its own, and no two backups run at
// once. The zip is written in a private folder inside the backup folder and
// appears under its name only when complete, readable by the owner only.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/datetime.h"

namespace cv {

class ServerLog;
class TextStore;
class TCRVFileObject;
struct TServerSettings;

// The ending of every backup file the server writes; clean-up touches no
// other file.
inline constexpr std::string_view kBackupFileSuffix = "_zidoz_srv.zip";

// The settings the backups follow.
struct TBackupOptions {
    // 1 hourly slots inside a daily window, 2 daily, 3 weekly, 4 monthly;
    // anything else: no scheduled backups.
    int BackupRegular = 0;
    int BackupHours = 4;       // length of a slot (schedule 1), at least 1
    TDateTime BackupFrom = 0;  // daily window (schedule 1), times of day
    TDateTime BackupTo = 0;
    bool AutoBackup = false;  // one backup right after start when none is due
    std::filesystem::path BackupsFolder;
    std::filesystem::path LogFileFolder;
    std::string BackupLog;       // file name in LogFileFolder; empty: no backup log
    int DeleteOldBackups = 0;    // age in days from which backups go; 0: never
    int LimitNumberBackups = 0;  // newest backups kept; 0: no limit
};

TBackupOptions BackupOptionsFrom(const TServerSettings& settings);

// The file name of the backup due at the local time now, or empty.
std::string GetBackupFileName(const TBackupOptions& options, TDateTime now);

// What the backups read and whom they tell. Calls come from the backup's
// worker thread as well as from the timer's.
class TBackupSources {
  public:
    virtual ~TBackupSources() = default;
    // The current backup settings (asked once per tick and per backup).
    virtual TBackupOptions Options() const = 0;
    // The folder holding the database folders ("<name>.dbp").
    virtual std::filesystem::path StorageFolder() const = 0;
    // The database object of that name ("<name>.crvx", ASCII letters in any
    // case), or null; the caller takes whatever lock guards the collection.
    virtual std::shared_ptr<TCRVFileObject> FindDatabase(std::string_view name) const = 0;
    // The folder of "crv_srv.cfg" and the other data files.
    virtual std::filesystem::path DataFolder() const = 0;
    // Before the databases and the data files are copied: what their
    // journals hold goes into them, so that the files alone are whole for a
    // restore.
    virtual void FoldJournals() {}
    // The audit log file written now; empty when there is none.
    virtual std::filesystem::path AuditLogFile() const = 0;
    // Raises the backup alert with the text of the outcome.
    virtual void BackupAlert(const std::string& text) = 0;
    // The local date and time.
    virtual TDateTime LocalNow() const = 0;
};

class TBackupService {
  public:
    // The sources, the log and the texts must outlive the object.
    TBackupService(TBackupSources& sources, ServerLog& log, const TextStore& texts);
    // Waits for a running backup to end.
    ~TBackupService();
    TBackupService(const TBackupService&) = delete;
    TBackupService& operator=(const TBackupService&) = delete;

    // The backup timer's work at the local time now: starts the backup due
    // (and, once a day, the clean-up after it) on the worker thread and
    // returns at once. Does nothing while a backup runs. Never raises.
    void BackupTick(TDateTime now) noexcept;

    // Writes one backup file of that name in the backup folder, on the
    // calling thread. Returns at once when a backup is running or the file
    // exists. Failures are logged, written to the backup log and raised as
    // the backup alert; nothing raises.
    void BackupDatabases(const std::string& fileName) noexcept;
    // Deletes the server's own backup files that are too old or too many.
    void CleanupOldBackups() noexcept;
    // Appends one line to the backup log; failures are ignored.
    void AddBackupEvent(std::string_view text, bool error) noexcept;

    // Waits until the worker thread has ended.
    void WaitIdle();
    bool Running() const noexcept { return running_.load(); }

    // The last attempt since start (0 before the first) and its file name.
    TDateTime LastBackup() const;
    std::string LastBackupFileName() const;
    // Forgets the last attempt, so that a restart may back up again.
    void ResetLastBackup();

  private:
    // The caller holds the running flag.
    void RunBackup(const TBackupOptions& options, const std::string& fileName) noexcept;
    void Cleanup(const TBackupOptions& options) noexcept;
    void WriteEvent(const TBackupOptions& options, std::string_view text, bool error) noexcept;
    std::string Text(std::string_view key, std::string_view argument = {}) const;

    TBackupSources& sources_;
    ServerLog& log_;
    const TextStore& texts_;

    std::atomic<bool> running_{false};
    mutable std::mutex stateMutex_;
    TDateTime lastBackup_ = 0;
    std::string lastBackupFileName_;
    std::int64_t lastCleaningDay_ = 0;
    std::mutex logMutex_;     // one backup-log line at a time
    std::mutex workerMutex_;  // starting and joining the worker
    std::jthread worker_;     // last: joined before the fields above go
};

}  // namespace cv
