/*
 * Writes backups of the databases, the server's data files and the audit log as one zip, on a
 * schedule or on request, and deletes old backups. BackupTick turns the current time into a file
 * name, and a name that differs from the last one means a backup is due; it then starts a worker
 * thread that calls RunBackup and, at most once a day, Cleanup. BackupDatabases does the same run
 * on the caller's thread. Both must first claim running_, which keeps two runs apart. A run copies
 * into a private staging folder, closes the zip there and only then renames it into place.
 * stateMutex_ guards the last backup's time and name and the cleaning day, workerMutex_ the thread
 * handle, and logMutex_ the backup log.
 */
#include "server/store/backup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <vector>

#include "common/model/file_objects.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// The server's data files a backup carries when they exist.
constexpr std::array<std::string_view, 5> kDataFiles = {
    "crv_srv.cfg", "certs.cfg", "shared_links.cfg", "sync_srv.cfg", "default.localpolicy"};

// Prefix of the private folder a backup is assembled in.
constexpr std::string_view kStagingPrefix = ".cvbackup-";

// Pads with zeros to at least width and does not cut longer values: (7, 2) gives "07". The buffer
// holds any int at the widths used here, 2 and 4.
std::string Digits(int value, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    return buffer;
}

// 1 Monday ... 7 Sunday.
int IsoDayOfWeek(TDateTime day) {
    // Day 2, 1 January 1900, was a Monday: (2 + 5) % 7 is 0, plus 1 gives 1. The second + 7 and %
    // 7 keep the result in range for days before day 0, where % yields a negative remainder.
    const auto n = static_cast<std::int64_t>(std::floor(day));
    // Day 0, 30 December 1899, was a Saturday.
    return static_cast<int>(((n + 5) % 7 + 7) % 7) + 1;
}

int IsoWeeksInYear(int year) {
    // 53 weeks when the year starts on a Thursday, or on a Wednesday in a
    // leap year: then it also ends on a Thursday.
    const int firstDay = IsoDayOfWeek(EncodeDate(year, 1, 1));
    // 2026 runs from a Thursday to a Thursday and has 53 weeks; 2027 starts and ends on a Friday
    // and has 52.
    const int lastDay = IsoDayOfWeek(EncodeDate(year, 12, 31));
    return firstDay == 4 || lastDay == 4 ? 53 : 52;
}

int IsoWeekNumber(const DateParts& date) {
    const TDateTime day = EncodeDate(date.year, date.month, date.day);
    const int ordinal = static_cast<int>(day - EncodeDate(date.year, 1, 1)) + 1;
    // 4 January 2027, a Monday, gives (4 - 1 + 10) / 7 = 1. 1 January 2027, a Friday, gives (1 - 5
    // + 10) / 7 = 0, which means the last week of the year before, here 53.
    const int week = (ordinal - IsoDayOfWeek(day) + 10) / 7;
    if (week < 1) {
        return IsoWeeksInYear(date.year - 1);
    }
    // The last days of December can belong to week 1 of the next year: 31 December 2025, a
    // Wednesday, gives (365 - 3 + 10) / 7 = 53, but 2025 has only 52 weeks, so the result is 1.
    return week > IsoWeeksInYear(date.year) ? 1 : week;
}

// A time of day (the fraction of a date-time) in whole milliseconds.
std::int64_t TimeOfDayMs(TDateTime value) {
    // The final % is for times within half a millisecond of midnight: they round up to 86400000,
    // which is not a time of day, and become 0.
    return std::llround((value - std::floor(value)) * static_cast<double>(kMsPerDay)) % kMsPerDay;
}

// The LL makes the whole product 64 bits wide. 08:30 gives 510 minutes, then 30600 seconds, then
// 30600000.
std::int64_t TimeOfDayMs(const TimeParts& time) {
    return ((time.hour * 60LL + time.minute) * 60 + time.second) * 1000 + time.millisecond;
}

// Rounds to milliseconds before cutting to whole days, so a difference that floating point left a
// hair under 3 days still counts as 3, while 2.9 days count as 2. The order of the arguments does
// not matter.
std::int64_t WholeDaysBetween(TDateTime a, TDateTime b) {
    return std::llround(std::fabs(a - b) * static_cast<double>(kMsPerDay)) / kMsPerDay;
}

// A backup file name must stay inside the backup folder.
void CheckBackupFileName(const std::string& name) {
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 name would be negative
    // there and pass for control characters.
    const bool control = std::any_of(name.begin(), name.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        control) {
        throw Exception("Invalid backup file name \"" + name + "\".");
    }
}

// copy_file gives the copy the time of copying, so the original's modification time is set
// afterwards.
void CopyWithTime(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::last_write_time(to, fs::last_write_time(from));
}

// The regular files directly in the folder, as the database container holds
// them.
void CopyFolderFiles(const fs::path& folder, const fs::path& target) {
    // Subfolders and symbolic links are left out. The link test is needed beside the other because
    // is_regular_file follows a link to its target.
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_symlink() && entry.is_regular_file()) {
            CopyWithTime(entry.path(), target / entry.path().filename());
        }
    }
}

// Copies the log up to its last complete line, so that a line being written
// now is not torn.
void CopyCompleteLines(const fs::path& from, const fs::path& to) {
    // Copies everything, remembers the offset just after the last line feed, then cuts the copy
    // there. "a\nbc" ends up as the 2 bytes "a\n", and a log without any line feed as an empty
    // file.
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) {
        throw Exception("Cannot copy \"" + from.string() + "\"");
    }
    std::vector<char> buffer(64 * 1024);
    std::uintmax_t written = 0;
    std::uintmax_t complete = 0;
    // The last, short read puts the stream in a failed state but still reports its bytes through
    // gcount, so they are written before the loop condition ends the loop.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) {
            break;
        }
        out.write(buffer.data(), static_cast<std::streamsize>(n));
        // Searches backwards from the end of the block and stops at the first hit. A block without
        // a line feed leaves complete at the offset found in an earlier block.
        for (std::size_t i = n; i-- > 0;) {
            if (buffer[i] == '\n') {
                complete = written + i + 1;
                break;
            }
        }
        written += n;
    }
    out.close();
    if (!out) {
        throw Exception("Cannot write \"" + to.string() + "\"");
    }
    // Must follow the close: data still buffered in the stream would otherwise be written after
    // the cut.
    fs::resize_file(to, complete);
}

// The zip being written; discarded unless closed.
class BackupArchive {
  public:
    explicit BackupArchive(const fs::path& path) : path_(path) {
        int code = 0;
        // ZIP_EXCL makes an existing file an error instead of opening it for changes. The zip
        // itself is written only when the archive is closed.
        archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
        if (archive_ == nullptr) {
            // With no archive to ask, the text has to come from the bare error code through a
            // temporary error object, which needs its own cleanup.
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            throw Exception("Cannot create \"" + path.string() + "\": " + text);
        }
    }
    // Still open here means Close was not reached or failed; discarding drops the entries without
    // writing the zip. After a successful Close the pointer is null.
    ~BackupArchive() {
        if (archive_ != nullptr) {
            zip_discard(archive_);
        }
    }
    // A copy would share the handle, and both destructors would discard it.
    BackupArchive(const BackupArchive&) = delete;
    BackupArchive& operator=(const BackupArchive&) = delete;

    // The file is read when the archive is closed: it must stay until then.
    void Add(const fs::path& file, const std::string& entryName) {
        zip_source_t* source = zip_source_file(archive_, file.c_str(), 0, -1);
        if (source == nullptr) {
            Fail("Cannot add \"" + file.string() + "\"");
        }
        const zip_int64_t index =
            zip_file_add(archive_, entryName.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive owns the source only once zip_file_add has succeeded; on failure it is
            // still ours to free.
            zip_source_free(source);
            Fail("Cannot add \"" + file.string() + "\"");
        }
        if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     0) != 0) {
            Fail("Cannot add \"" + file.string() + "\"");
        }
        ++entries_;
    }

    // Here the library reads the added files and writes the zip, so a file that cannot be read may
    // show up only now. The handle is cleared only on success, which leaves a failed archive to
    // the destructor.
    void Close() {
        if (entries_ == 0) {
            // The library writes no file for an empty archive; an empty
            // backup is still a valid zip: its end record alone.
            zip_discard(archive_);
            archive_ = nullptr;
            constexpr std::array<std::uint8_t, 22> kEmptyZip = {'P', 'K', 5, 6};
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(kEmptyZip.data()), kEmptyZip.size());
            out.close();
            if (!out) {
                throw Exception("Cannot write \"" + path_.string() + "\"");
            }
            return;
        }
        if (zip_close(archive_) != 0) {
            Fail("Cannot write \"" + path_.string() + "\"");
        }
        archive_ = nullptr;
    }

  private:
    // Reads the message from the open archive, so it must be called before the handle is discarded
    // or cleared.
    [[noreturn]] void Fail(const std::string& what) {
        throw Exception(what + ": " + zip_strerror(archive_));
    }

    fs::path path_;
    zip_t* archive_ = nullptr;
    int entries_ = 0;
};

// A private folder (mode 0700) in the backup folder, removed with its
// content when done.
class StagingFolder {
  public:
    // Clearing all folders with the prefix is correct only while the caller has claimed running_;
    // a second run at the same time would lose its staging folder. A leftover that cannot be
    // removed does not stop the backup.
    explicit StagingFolder(const fs::path& parent) {
        // Left behind by a backup that did not end: no backup runs now.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(parent)) {
            if (entry.path().filename().string().starts_with(kStagingPrefix)) {
                fs::remove_all(entry.path(), ignored);
            }
        }
        // mkdtemp replaces the six X characters in the string itself, so afterwards the pattern is
        // the path. Placing the folder inside the backup folder lets the finished zip be moved by
        // a rename.
        std::string pattern = (parent / (std::string(kStagingPrefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            RaiseErrno(errno);
        }
        path_ = pattern;
    }
    // Uses the overload with an error code, because the destructor also runs while an exception is
    // on its way out.
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const fs::path& Path() const noexcept { return path_; }

  private:
    fs::path path_;
};

}  // namespace

// Takes a copy of the values, so a run keeps the options it started with when the settings change
// meanwhile.
TBackupOptions BackupOptionsFrom(const TServerSettings& settings) {
    TBackupOptions options;
    options.BackupRegular = settings.BackupRegular;
    options.BackupHours = settings.BackupHours;
    options.BackupFrom = settings.BackupFrom;
    options.BackupTo = settings.BackupTo;
    options.AutoBackup = settings.AutoBackup;
    options.BackupsFolder = settings.BackupsFolder;
    options.LogFileFolder = settings.LogFileFolder;
    options.BackupLog = settings.BackupLog;
    options.DeleteOldBackups = settings.DeleteOldBackups;
    options.LimitNumberBackups = settings.LimitNumberBackups;
    return options;
}

// The name doubles as the schedule: all times in one slot give the same name, so a new name means
// a new slot has begun. Modes 1 to 4 name slots of hours, days, weeks and months; an empty result
// means the schedule asks for nothing now.
std::string GetBackupFileName(const TBackupOptions& options, TDateTime now) {
    const DateParts date = DecodeDate(now);
    const std::string year = Digits(date.year, 4);
    const std::string suffix(kBackupFileSuffix);
    switch (options.BackupRegular) {
        case 1: {
            // Whole milliseconds, so that a slot starts exactly on its minute.
            const std::int64_t time = TimeOfDayMs(DecodeTime(now));
            const std::int64_t from = TimeOfDayMs(options.BackupFrom);
            const std::int64_t to = TimeOfDayMs(options.BackupTo);
            // Both ends of the window are included.
            if (time < from || time > to) {
                return {};
            }
            // At least one hour, since a length of 0 would divide by zero in the next step.
            const std::int64_t slotLength = std::max(options.BackupHours, 1) * 3600000LL;
            // Integer division finds the start of the slot: with a window from 08:00 and 4 hours,
            // 13:30 is 5.5 hours in, which is slot 1, so the name ends in 1200 before the suffix.
            const std::int64_t start = from + (time - from) / slotLength * slotLength;
            if (start > to) {
                return {};
            }
            return year + "_" + Digits(date.month, 2) + "_" + Digits(date.day, 2) + "_" +
                   Digits(static_cast<int>(start / 3600000), 2) +
                   Digits(static_cast<int>(start / 60000 % 60), 2) + suffix;
        }
        case 2:
            return year + "_" + Digits(date.month, 2) + "_" + Digits(date.day, 2) + suffix;
        case 3:
            // The calendar year with the ISO week: 1 January 2027 is in week
            // 53 of 2026 and still gives 2027_53.
            return year + "_" + Digits(IsoWeekNumber(date), 2) + suffix;
        case 4:
            return year + "_" + Digits(date.month, 2) + suffix;
        default:
            return {};
    }
}

TBackupService::TBackupService(TBackupSources& sources, ServerLog& log, const TextStore& texts)
    : sources_(sources), log_(log), texts_(texts) {}

// The worker uses this object's members, so the run must end before they are destroyed.
TBackupService::~TBackupService() {
    WaitIdle();
}

std::string TBackupService::Text(std::string_view key, std::string_view argument) const {
    return FormatText(texts_.Text(key), {argument});
}

void TBackupService::BackupTick(TDateTime now) noexcept {
    try {
        // Only a shortcut that saves asking for the options during a run; the claim that counts is
        // the exchange further down.
        if (running_.load()) {
            return;
        }
        const TBackupOptions options = sources_.Options();
        std::string name = GetBackupFileName(options, now);
        {
            const std::lock_guard lock(stateMutex_);
            // Automatic backup covers the case where the schedule names nothing and no backup has
            // been recorded yet. The name carries the time to the second, as in 20270104_083005.
            // RunBackup then sets lastBackup_, so this happens once until ResetLastBackup.
            if (name.empty() && options.AutoBackup && lastBackup_ < 1.0) {
                const DateParts date = DecodeDate(now);
                const TimeParts time = DecodeTime(now);
                name = Digits(date.year, 4) + Digits(date.month, 2) + Digits(date.day, 2) + "_" +
                       Digits(time.hour, 2) + Digits(time.minute, 2) + Digits(time.second, 2) +
                       std::string(kBackupFileSuffix);
            }
            // The name is recorded at the start of a run, so a slot whose backup failed is not
            // tried again at the next tick either.
            if (name.empty() || SameText(name, lastBackupFileName_)) {
                return;
            }
        }
        // stateMutex_ has been released by now and must be: WaitIdle holds workerMutex_ while it
        // waits for a worker that itself needs stateMutex_, so holding both here could block all
        // three.
        const std::lock_guard workerLock(workerMutex_);
        bool idle = false;
        if (!running_.compare_exchange_strong(idle, true)) {
            return;
        }
        if (worker_.joinable()) {
            worker_.join();  // the previous run has cleared the flag: it is ending
        }
        const auto today = static_cast<std::int64_t>(std::floor(now));
        try {
            // Options and name are captured by value, because the tick returns while the run is
            // still using them.
            worker_ = std::jthread([this, options, name, today] {
                RunBackup(options, name);
                bool clean = false;
                {
                    const std::lock_guard lock(stateMutex_);
                    // The first run on a later day than the last cleaning takes the cleaning on;
                    // further runs that day skip it.
                    if (lastCleaningDay_ < today) {
                        lastCleaningDay_ = today;
                        clean = true;
                    }
                }
                if (clean) {
                    Cleanup(options);
                }
                // Cleared last, so that the cleaning belongs to the run and no new backup starts
                // during it.
                running_.store(false);
            });
        } catch (...) {
            // Without this a failed thread start would leave the flag set, and no later backup
            // could begin.
            running_.store(false);
            throw;
        }
    } catch (...) {
        // The next tick tries again.
    }
}

// Waits for the worker thread only, not for a BackupDatabases call on another thread. After the
// join the handle is empty, so a second call returns at once.
void TBackupService::WaitIdle() {
    const std::lock_guard workerLock(workerMutex_);
    if (worker_.joinable()) {
        worker_.join();
    }
}

// Runs on the caller's thread and returns when the backup has ended. If another run holds the
// claim it returns without a backup, and the caller gets no sign of it. No cleaning follows.
void TBackupService::BackupDatabases(const std::string& fileName) noexcept {
    bool idle = false;
    if (!running_.compare_exchange_strong(idle, true)) {
        return;
    }
    TBackupOptions options;
    try {
        options = sources_.Options();
    } catch (...) {
        running_.store(false);
        return;
    }
    RunBackup(options, fileName);
    running_.store(false);
}

// The caller must have claimed running_ and must release it afterwards. Success and failure both
// go to the event log, the backup log and the alert; an existing target ends the run quietly.
void TBackupService::RunBackup(const TBackupOptions& options,
                               const std::string& fileName) noexcept {
    fs::path target;
    try {
        {
            const std::lock_guard lock(stateMutex_);
            lastBackup_ = sources_.LocalNow();
            lastBackupFileName_ = fileName;
        }
        // Set before the name is checked, so that the failure text can show the rejected name; the
        // absolute path replaces it once the folder has passed its checks.
        target = options.BackupsFolder / fileName;
        CheckBackupFileName(fileName);
        CheckDirectoryAccess(options.BackupsFolder, texts_);
        const fs::path folder = fs::absolute(options.BackupsFolder);
        target = folder / fileName;
        // symlink_status does not follow links, so a link that leads nowhere also counts as taken.
        // An existing file means this slot has its backup already, for example from before a
        // restart.
        if (fs::exists(fs::symlink_status(target))) {
            return;
        }
        log_.LogMessage(texts_.Text("IDS_27a"), EventType::Information, EventCategory::Settings,
                        kEventIdInformation);

        // Declared before the archive, so it is destroyed after it: the archive is closed or
        // discarded while its source files still exist.
        const StagingFolder staging(folder);
        const fs::path databases = staging.Path() / "db";
        const fs::path files = staging.Path() / "files";
        fs::create_directory(databases);
        fs::create_directory(files);
        const fs::path assembled = staging.Path() / fileName;
        BackupArchive archive(assembled);

        // What the journals hold goes into the files first: a backup takes
        // whole files.
        sources_.FoldJournals();
        const fs::path storage = sources_.StorageFolder();
        for (const auto& entry : fs::directory_iterator(storage)) {
            const fs::path folderName = entry.path().filename();
            if (!SameText(folderName.extension().string(), ".dbp")) {
                continue;
            }
            // The folder "x.dbp" belongs to the database "x.crvx"; a folder for which no database
            // is found is skipped.
            fs::path databaseName = folderName;
            databaseName.replace_extension(".crvx");
            const auto database = sources_.FindDatabase(databaseName.string());
            if (database == nullptr) {
                continue;
            }
            // One try for each database: a failure to copy or pack it is logged, and the backup
            // goes on without it.
            try {
                // Under the object's monitor a save cannot replace a file in
                // the middle of the copy; the packing runs without it.
                const fs::path copy = databases / folderName;
                {
                    const std::lock_guard guard(*database);
                    CopyFolderFiles(entry.path(), copy);
                }
                const fs::path packed = PackDatabaseFolder(copy);
                // The unpacked copy can go at once, which limits the space a run needs. The packed
                // file has to stay until the archive is closed.
                fs::remove_all(copy);
                archive.Add(packed, packed.filename().string());
            } catch (const std::exception& error) {
                log_.LogMessage(Text("IDS_328", folderName.string()) + " " + error.what(),
                                EventType::Error, EventCategory::Settings, kEventIdError);
            }
        }

        // These are outside the handler used for the databases, so a failed copy here fails the
        // whole backup. Copying first also means that a file changed before the archive is closed
        // does not alter what is packed.
        for (const std::string_view name : kDataFiles) {
            const fs::path source = sources_.DataFolder() / name;
            if (fs::is_regular_file(source)) {
                const fs::path copy = files / name;
                CopyWithTime(source, copy);
                archive.Add(copy, std::string(name));
            }
        }

        const fs::path auditLog = sources_.AuditLogFile();
        if (!auditLog.empty() && fs::is_regular_file(auditLog)) {
            fs::path copyName = auditLog.filename();
            copyName.replace_extension(".~log");
            const fs::path copy = files / copyName;
            // The audit log may be written to during the run, hence the copy that ends at a
            // complete line.
            CopyCompleteLines(auditLog, copy);
            archive.Add(copy, copyName.string());
        }

        // The zip exists on disk only after this, so the mode change and the rename must follow
        // it.
        archive.Close();
        // Backups hold every database and the server's keys: owner only.
        if (::chmod(assembled.c_str(), 0600) != 0) {
            RaiseErrno(errno);
        }
        // Checked again because the run may have taken long, and a rename would silently replace a
        // file that appeared meanwhile.
        if (fs::exists(fs::symlink_status(target))) {
            throw Exception("The file exists already.");
        }
        // The target name appears only with the finished zip behind it; until then the work is
        // hidden in the staging folder.
        fs::rename(assembled, target);

        const std::string text = Text("IDS_28a", target.string());
        log_.LogMessage(text, EventType::Information, EventCategory::Settings, kEventIdInformation);
        WriteEvent(options, text, false);
        sources_.BackupAlert(text);
    } catch (const std::exception& error) {
        const std::string text =
            "Backup of databases failed. File name: " + target.string() + ". " + error.what();
        log_.LogMessage(text, EventType::Error, EventCategory::Settings, kEventIdError);
        WriteEvent(options, text, true);
        try {
            sources_.BackupAlert(text);
        } catch (...) {
            // The alert's own failures are the alert's to report.
        }
    } catch (...) {
        // Nothing else reaches the timer.
    }
}

void TBackupService::CleanupOldBackups() noexcept {
    try {
        Cleanup(sources_.Options());
    } catch (...) {
    }
}

// Age is applied first and the number limit then counts only what is left. A value of 0 or less
// switches its rule off.
void TBackupService::Cleanup(const TBackupOptions& options) noexcept {
    if (options.DeleteOldBackups <= 0 && options.LimitNumberBackups <= 0) {
        return;
    }
    try {
        const fs::path folder = fs::absolute(options.BackupsFolder);
        // Writes one line for the deletion and, if it failed, a second one marked as an error; the
        // cleaning goes on in both cases.
        const auto remove = [&](const std::string& name) {
            const fs::path path = folder / name;
            std::string failure;
            if (::unlink(path.c_str()) != 0) {
                // Saved at once, since later calls may overwrite errno. Raising and catching it is
                // just a way to get the system's message as text.
                const int err = errno;
                try {
                    RaiseErrno(err);
                } catch (const std::exception& error) {
                    failure = error.what();
                }
            }
            const std::string text = Text("IDS_988", path.string());
            WriteEvent(options, text, false);
            if (!failure.empty()) {
                WriteEvent(options, text + " - " + failure, true);
            }
        };

        // Only the server's own backups: other zips in the folder are not
        // ours to delete.
        TFileListBuilder builder(folder, "*" + std::string(kBackupFileSuffix));
        const TDateTime now = sources_.LocalNow();
        std::vector<TFileRecord> kept;
        for (const TFileRecord& file : builder.List()) {
            // With a limit of 30, a backup 29.9 days old is kept and one of exactly 30 days is
            // deleted.
            if (options.DeleteOldBackups > 0 &&
                WholeDaysBetween(now, file.FTime) >= options.DeleteOldBackups) {
                remove(file.FName);
            } else {
                kept.push_back(file);
            }
        }
        // The max comes before the cast because a negative number would turn into a huge unsigned
        // limit.
        const auto limit = static_cast<std::size_t>(std::max(options.LimitNumberBackups, 0));
        if (limit > 0 && kept.size() > limit) {
            // Files are deleted from the back, so the comparer's order decides which backups go.
            std::stable_sort(kept.begin(), kept.end(), TFileRecordComparer{});
            while (kept.size() > limit) {
                remove(kept.back().FName);
                // Done even when the deletion failed; otherwise the loop would try the same file
                // without end.
                kept.pop_back();
            }
        }
    } catch (const std::exception& error) {
        WriteEvent(options, error.what(), true);
    } catch (...) {
    }
}

void TBackupService::AddBackupEvent(std::string_view text, bool error) noexcept {
    try {
        WriteEvent(sources_.Options(), text, error);
    } catch (...) {
    }
}

void TBackupService::WriteEvent(const TBackupOptions& options, std::string_view text,
                                bool error) noexcept {
    // An empty log name means that no backup log is kept.
    if (options.BackupLog.empty()) {
        return;
    }
    try {
        const TimeParts time = DecodeTime(sources_.LocalNow());
        std::string line = error ? texts_.Text("IDS_46") + " " : std::string();
        line += Digits(time.hour, 2) + ":" + Digits(time.minute, 2) + ":" + Digits(time.second, 2) +
                ": ";
        line += text;
        line += "\r\n";
        const fs::path path = options.LogFileFolder / options.BackupLog;
        // A line may need several writes, so the lock keeps the lines of two threads from mixing.
        const std::lock_guard lock(logMutex_);
        // Opened anew for each line; O_APPEND puts it at the end even when the file has grown
        // since. The mode applies only when the file is created here.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return;
        }
        std::size_t done = 0;
        // A write may take only part of the line, and the rest follows in the next round. An
        // interrupted call is repeated; any other error gives up, which may leave the line
        // incomplete.
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    } catch (...) {
        // The backup log is best effort.
    }
}

TDateTime TBackupService::LastBackup() const {
    const std::lock_guard lock(stateMutex_);
    return lastBackup_;
}

// Returns a copy made under the lock, as a run on another thread may replace the name at any time.
std::string TBackupService::LastBackupFileName() const {
    const std::lock_guard lock(stateMutex_);
    return lastBackupFileName_;
}

// A value below 1.0 lets the automatic backup run again. The last file name is kept, so a
// scheduled slot already done is not repeated.
void TBackupService::ResetLastBackup() {
    const std::lock_guard lock(stateMutex_);
    lastBackup_ = 0;
}

}  // namespace cv
