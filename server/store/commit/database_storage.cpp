#include "server/store/commit/database_storage.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/model/sync_files.h"
#include "common/model/users.h"
#include "common/passfile/curfile.h"
#include "common/passfile/file_kinds.h"
#include "common/passfile/passfile_file.h"
#include "common/passfile/reencrypt_folder.h"
#include "common/passfile/utils.h"
#include "common/passfile/zip_container.h"
#include "platform/allocation_arena.h"
#include "platform/error_codes.h"
#include "platform/safe_write.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/cv_context.h"
#include "server/core/file_utils.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/store/commit/database_changes.h"
#include "server/store/commit/database_journal.h"
#include "server/store/commit/settings_file.h"
#include "server/store/commit/store_damage.h"
#include "server/store/effective_rights.h"
#include "server/store/entry_ops.h"
#include "server/store/server_data.h"
#include "server/store/store_paths.h"

namespace cv {

namespace fs = std::filesystem;

namespace {
class NoDataEvents final : public TServerDataEvents {};
}  // namespace

TServerDataEvents& NoServerDataEvents() noexcept {
    static NoDataEvents none;
    return none;
}

namespace {

// The text before "=" of a name=value line (the whole line without one).
std::string_view NamePart(std::string_view line) {
    return line.substr(0, line.find('='));
}

// A folder deleted for good keeps its lines while an item deleted from it
// lies in the recycle bin: the item keeps the rights and seals of its place.
bool NamesBinnedPlace(const TPassFile& db, std::string_view name) {
    for (const TInfo2Item& item : db.TrashCan()) {
        if (SameText(item.SourceID, name)) {
            return true;
        }
    }
    return false;
}

void PruneLines(std::vector<std::string>& lines, const TPassFile& db) {
    for (std::size_t i = lines.size(); i-- > 0;) {
        const std::string_view name = NamePart(lines[i]);
        if (db.FindItem(name) == nullptr && !NamesBinnedPlace(db, name)) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

std::shared_ptr<TCRVFileObject> SharedOf(TCRVFileObject& fileObj) {
    return std::static_pointer_cast<TCRVFileObject>(fileObj.weak_from_this().lock());
}

// Whether the change is on disk already; raises the refusal's cause when a
// failed write lost it.
bool ChangeSettled(TServerData& data, TCRVFileObject& fileObj, std::uint64_t change) {
    const std::lock_guard lock(fileObj);
    if (fileObj.SavedChange() >= change) {
        return true;
    }
    if (fileObj.LostChange() >= change) {
        const std::string cause = data.RefusalCause();
        throw Exception(cause.empty() ? SysErrorMessage(kErrCannotComplete) : cause);
    }
    return false;
}

}  // namespace

TDatabaseStorage::TDatabaseStorage(TServerData& data, TServerDataEvents& events)
    : data_(data), events_(events) {}

TDatabaseStorage::~TDatabaseStorage() {
    StopFolds();
}

void TDatabaseStorage::StopFolds() noexcept {
    {
        const std::lock_guard lock(foldsMutex_);
        foldsStop_ = true;
        foldsWanted_.clear();
        foldsWake_.notify_all();
    }
    if (folds_.joinable() && folds_.get_id() != std::this_thread::get_id()) {
        folds_.join();
    }
}

void TDatabaseStorage::RequestFold(TCRVFileObject& fileObj) {
    const std::lock_guard lock(foldsMutex_);
    if (foldsStop_) {
        return;
    }
    const std::shared_ptr<TCRVFileObject> wanted = SharedOf(fileObj);
    const bool asked = std::any_of(foldsWanted_.begin(), foldsWanted_.end(), [&](const auto& w) {
        return !w.owner_before(wanted) && !wanted.owner_before(w);
    });
    if (!asked) {
        foldsWanted_.push_back(wanted);
    }
    if (!folds_.joinable()) {
        try {
            folds_ = std::thread([this] { FoldLoop(); });
        } catch (const std::system_error&) {
            // No thread now: the next change or the auto-save asks again.
            foldsWanted_.clear();
            return;
        }
    }
    foldsWake_.notify_all();
}

void TDatabaseStorage::FoldLoop() noexcept {
    std::unique_lock lock(foldsMutex_);
    for (;;) {
        foldsWake_.wait(lock, [this] { return !foldsWanted_.empty() || foldsStop_; });
        if (foldsStop_) {
            return;
        }
        const std::shared_ptr<TCRVFileObject> fileObj = foldsWanted_.front().lock();
        foldsWanted_.erase(foldsWanted_.begin());
        lock.unlock();
        if (fileObj != nullptr) {
            // A failed fold leaves the journal as it was: a later change asks
            // again, and the stop writes the database whole.
            try {
                const std::lock_guard saving(savingFiles_);
                const auto journal = JournalOf(*fileObj);
                if (journal != nullptr &&
                    journal->Size() > journal->FoldAt(kDatabaseJournalFoldSize)) {
                    SaveFileObject(*fileObj);
                }
            } catch (const std::exception& e) {
                data_.LogErrorText(FormatText(data_.Texts().Text("IDS_299"), {fileObj->Name()}) +
                                   " " + e.what());
            }
        }
        lock.lock();
    }
}

// ---- opening ----

void TDatabaseStorage::OpenFileObject(TCRVFileObject& fileObj) {
    try {
        {
            // The loaded database is only ever looked at under the lock.
            const std::lock_guard lock(fileObj);
            if (fileObj.FileData() == nullptr) {
                LoadLocked(fileObj);
            }
        }
        events_.CheckExpiringEntries(fileObj);
        PruneAccessRights(fileObj);
    } catch (const std::exception& e) {
        // A database that was loaded stays loaded: other threads may be
        // using it, and it may hold changes not yet saved.
        AuditOpenFailure(fileObj, e.what());
        throw;
    }
}

void TDatabaseStorage::LoadLocked(TCRVFileObject& fileObj) {
    auto info = std::make_shared<TCurFile>();
    fileObj.SetFileInfo(info);
    const fs::path storageDir = data_.StorageDir();
    const fs::path folder = DatabaseFolder(storageDir, fileObj.Name());
    const fs::path single = SingleDatabaseFile(storageDir, fileObj.Name());

    // The old single-file layout: a zip container unpacked into the folder.
    // The single file goes only once the database has been read from the
    // folder, so a failed migration loses nothing.
    const bool migrating = FileExists(single);
    if (migrating) {
        EnsureDirectory(folder, 0700);
        ExtractZipFile(single, folder);
    }

    const fs::path dbFile = folder / kDatabaseFileName;
    if (!FileExists(dbFile)) {
        RaiseOSError(kErrFileNotFound);
    }
    info->LocalFileName = dbFile.string();
    info->FileType = GetFileType(dbFile);
    info->GetInfoFromFile(dbFile);
    info->Key = fileObj.Key();

    const SecureBytes bytes = ReadFileBytes(dbFile);
    const auto read = [&bytes](const TKey256& key) { return LoadPassFileFromBytes(bytes, key); };
    std::unique_ptr<TPassFile> db;
    try {
        db = read(fileObj.Key());
    } catch (const std::exception&) {
        // Databases whose own key was lost are kept under the administrator key.
        const TKey256 adminKey = data_.Storage()->AdminKey();
        db = read(adminKey);
        fileObj.SetKey(adminKey);
        fileObj.SetKeyType(0);
        info->Key = adminKey;
    }

    // What was answered since the file was written whole. A mirror keeps
    // no journal: its principal sends it whole files.
    bool journalled = false;
    if (!data_.IsMirror()) {
        auto journal = std::make_shared<DatabaseJournal>(dbFile);
        DatabaseJournal::Applied applied;
        try {
            applied = journal->OpenOnto(*db, bytes, fileObj.Key());
        } catch (const EJournalDamaged& e) {
            throw EJournalDamaged(JournalDamageText(journal->File(), dbFile, e));
        }
        journalled = applied.records;
        if (journalled) {
            // What it applied is on the disk already, in the journal: a
            // write from memory for it would hold the database's changes
            // back while a restored or killed database of many entries is
            // written whole.
            journal->AppliedAtOpen(fileObj.NoteChange());
        }
        if (applied.tornTail) {
            data_.Log().LogMessage(
                FormatText(data_.Texts().Text("strJournalTornTail"), {journal->File().string()}),
                EventType::Warning, EventCategory::Storage, kEventIdWarning);
        }
        SetJournal(fileObj, std::move(journal));
    }
    db->Passwords().UpdateItemsCount();
    fileObj.SetEntriesCount(db->Passwords().ItemsCount());
    if (!db->Comments.empty()) {
        fileObj.SetDescription(db->Comments);
    } else if (!fileObj.Description().empty()) {
        db->Comments = fileObj.Description();
    }
    db->ValidateDatabaseOnDisk(folder);
    fileObj.SetFileData(std::move(db));
    // A push, a backup and the stop fold the journal into the file.
    fileObj.SetFileModified(journalled);

    if (migrating) {
        std::error_code ignored;
        fs::remove(single, ignored);
    }
}

std::string TDatabaseStorage::JournalDamageText(const fs::path& journal, const fs::path& file,
                                                const EJournalDamaged& damage) const {
    const TextStore& texts = data_.Texts();
    std::string text = FormatText(texts.Text("strJournalUnreadable"),
                                  {journal.string(), JournalDamageReason(texts, file, damage)});
    // Kept aside as it is: whatever the operator does next, its records stay.
    try {
        const std::string kept =
            FormatText(texts.Text("strSettingsKeptCopy"), {KeepDamagedCopy(journal).string()});
        text += ' ';
        text += kept;
    } catch (const std::exception& e) {
        text += ' ';
        text += e.what();
    }
    if (const std::string ways = JournalWaysOn(texts, file, journal, damage); !ways.empty()) {
        text += " " + ways;
    }
    return text;
}

void TDatabaseStorage::AuditOpenFailure(const TCRVFileObject& fileObj, const std::string& reason) {
    data_.Audit().SysLog({.user = {},
                          .address = {},
                          .facility = 1,
                          .severity = 3,
                          .eventId = 203,
                          .database = fileObj.Name(),
                          .reason = reason});
}

void TDatabaseStorage::PruneAccessRights(TCRVFileObject& fileObj) {
    const auto storage = data_.Storage();
    const std::lock_guard lock(fileObj);
    const TPassFile* const db = fileObj.FileData();
    const TDateTime yesterday = static_cast<double>(static_cast<std::int64_t>(Now())) - 1;
    TCRVAccessUsers& permissions = fileObj.AccessUsers();
    for (std::size_t i = permissions.Count(); i-- > 0;) {
        TCRVAccessRights& p = permissions[i];
        if (storage->Users().FindByID(p.UserID) == nullptr &&
            storage->Groups().FindByID(p.UserID) == nullptr) {
            permissions.Delete(i);
        } else if (p.ExpiryDate > 1.0 && p.ExpiryDate < yesterday) {
            permissions.Delete(i);
        } else if (db != nullptr) {
            PruneLines(p.ItemAllowRights, *db);
            PruneLines(p.ItemDenyRights, *db);
        }
    }
}

// ---- saving ----

void SavePassFileToStream(Stream& stream, TPassFile& passFile, const TKey256& key) {
    passFile.SaveToStream(stream, true, key);
}

void SavePassFileToFile(const fs::path& fileName, const TKey256& key, TPassFile& passFile) {
    SafeWriteFile(
        fileName, [&](Stream& stream) { SavePassFileToStream(stream, passFile, key); }, 0600);
}

void WriteEmptyDatabase(const fs::path& dbFile, const TCRVFileObject& fileObj) {
    TPassFile db;
    db.FingerPrint = GenerateGUID();
    db.Comments = fileObj.Description();
    db.EncType = etAES_CBC;
    db.KDFType = kdfLMD;
    db.SetCategories({"Windows", "Banking", "Internet"});
    SavePassFileToFile(dbFile, fileObj.Key(), db);
}

void SavePassFileToZip(const fs::path& zipFile, const TKey256& key, TPassFile& passFile) {
    MemoryStream content;
    SavePassFileToStream(content, passFile, key);
    if (FileExists(zipFile) && GetFileType(zipFile) == ftCRVX) {
        TZipArchive archive(zipFile, TZipArchive::Mode::Modify);
        archive.ReplaceEntry(kDatabaseEntryName, content.Bytes());
        archive.Commit();
        return;
    }
    // Not a container (or none yet): a new archive beside it replaces it.
    fs::path fresh = zipFile;
    fresh += ".";
    fresh += GenerateGUID();
    fresh += ".tmp";
    try {
        {
            TZipArchive archive(fresh, TZipArchive::Mode::Modify);
            archive.ReplaceEntry(kDatabaseEntryName, content.Bytes());
            archive.Commit();
        }
        fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_write);
        fs::rename(fresh, zipFile);
    } catch (...) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        throw;
    }
}

std::uint64_t TDatabaseStorage::FoldFromRecords(TCRVFileObject& fileObj, DatabaseJournal& journal,
                                                const std::string& fileName, const TKey256& key) {
    std::uint64_t through = 0;
    FoldRecords::Marked marked;
    {
        // Held for a number and a mark only: readers and changers go on
        // while the new file is built.
        const TCRVFileObject::ReadLock read(fileObj);
        through = fileObj.ChangeNumber();
        marked = journal.BeginFoldFromRecords(through);
    }
    journal.WaitFoldRecords();
    // The copy is as large as the database: its pages leave at once when
    // the fold ends, not under the changers over the next seconds.
    const CopyArenaScope arena;
    std::unique_ptr<TPassFile> copy;
    {
        // The reader takes the file's text over: no copy of it stays.
        SecureString text = ReadFileText(fileName);
        if (!journal.Continues({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
            throw Exception("The file of the database \"" + fileObj.Name() +
                            "\" is not the one its journal continues.");
        }
        copy = LoadPassFileFromText(std::move(text), key);
    }
    marked.ForEachRecord([&copy](const SecureBytes& record) { ApplyChangeRecord(*copy, record); });
    marked = {};
    copy->ApplyRecycleBinSettings();
    FileTag written;
    try {
        // Written straight into the new file, and named in the journal
        // before the file takes the old one's place.
        SafeWriteFile(
            fileName,
            [&](Stream& file) {
                TaggingStream tagged(file);
                SavePassFileToStream(tagged, *copy, key);
                copy.reset();
                written = tagged.Finish();
                journal.Continue(written);
            },
            0600);
    } catch (...) {
        journal.AbortFold();
        throw;
    }
    // Fails only with the journal refusing: the changes that follow are
    // refused and the database is loaded again from its new file.
    journal.EndFold(written, key);
    return through;
}

void TDatabaseStorage::SaveFileObject(TCRVFileObject& fileObj, bool fromMemory) {
    const fs::path folder = DatabaseFolder(data_.StorageDir(), fileObj.Name());
    EnsureDirectory(folder, 0700);
    const std::int64_t oldSize = fileObj.Size();
    std::string fileName;
    TKey256 key;
    std::uint64_t written = 0;
    std::shared_ptr<DatabaseJournal> journal;
    bool freshJournal = false;
    TPassFile* db = nullptr;
    bool fromRecords = false;
    {
        const std::lock_guard lock(fileObj);
        db = fileObj.FileData();
        if (db == nullptr) {
            throw Exception("The database \"" + fileObj.Name() + "\" is not loaded.");
        }
        auto info = fileObj.FileInfo();
        if (info == nullptr) {
            info = std::make_shared<TCurFile>();
            fileObj.SetFileInfo(info);
        }
        if (info->LocalFileName.empty()) {
            info->LocalFileName = (folder / kDatabaseFileName).string();
        }
        fileName = info->LocalFileName;
        key = fileObj.Key();
        if (!data_.IsMirror()) {
            journal = JournalOf(fileObj);
            if (journal == nullptr) {
                // Loaded before the journal was in place, or renamed: one
                // starts beside the file now written, once it is written.
                journal = std::make_shared<DatabaseJournal>(fileName);
                SetJournal(fileObj, journal);
                freshJournal = true;
            }
        }
        // A journal that holds every change builds the new file from the
        // file and its records; otherwise memory holds changes they lack.
        // With no change numbered since the last write, the journal holds
        // nothing to fold: what is written is memory's own.
        const bool markedOnly = fileObj.ChangeNumber() == fileObj.SavedChange();
        fromRecords = !fromMemory && !markedOnly && journal != nullptr && !freshJournal &&
                      journal->HoldsAll(fileObj.ChangeNumber());
    }
    if (fromRecords) {
        try {
            written = FoldFromRecords(fileObj, *journal, fileName, key);
        } catch (const EOSError&) {
            // The disk's refusal: the snapshot would meet it too.
            throw;
        } catch (const std::exception& e) {
            // The file or a record did not serve (another write came first,
            // say): memory holds everything they do.
            data_.LogErrorText(FormatText(data_.Texts().Text("IDS_299"), {fileObj.Name()}) + " " +
                               e.what());
            fromRecords = false;
        }
    }
    if (!fromRecords) {
        written = WriteFromMemory(fileObj, db, journal, freshJournal, fileName, key);
    }
    {
        // Changes made after the snapshot keep the database marked.
        const std::lock_guard lock(fileObj);
        if (fileObj.ChangeNumber() == written) {
            fileObj.SetFileModified(false);
        }
    }
    SecureZero(key.data(), key.size());
    {
        const std::lock_guard lock(fileObj);
        fileObj.SetSavedChange(std::max(fileObj.SavedChange(), written));
    }
    data_.SyncContainer()->UpdateLocal(SyncFileName(folder, kDatabaseFileName), sftDatabaseFile);
    const std::int64_t newSize = FolderSize(folder);
    ReportSizeChange(fileObj, oldSize, newSize);
    fileObj.SetSize(newSize);
    fileObj.SetFailCounter(0);
}

std::uint64_t TDatabaseStorage::WriteFromMemory(TCRVFileObject& fileObj, TPassFile* db,
                                                const std::shared_ptr<DatabaseJournal>& journal,
                                                bool freshJournal, const std::string& fileName,
                                                const TKey256& key) {
    {
        const std::lock_guard lock(fileObj);
        if (fileObj.FileData() != db) {
            throw Exception("The database \"" + fileObj.Name() + "\" was loaded again.");
        }
        // The state prepared for one user never reaches the disk.
        db->ClearAccessState();
        db->ApplyRecycleBinSettings();
    }
    MemoryStream content;
    std::uint64_t written = 0;
    {
        // Written into memory under the shared hold, so that readers go on
        // (changes wait for it), and the disk's time outside any: the
        // journal keeps the changes made meanwhile.
        const TCRVFileObject::ReadLock read(fileObj);
        if (fileObj.FileData() != db) {
            throw Exception("The database \"" + fileObj.Name() + "\" was loaded again.");
        }
        written = fileObj.ChangeNumber();
        SavePassFileToStream(content, *db, key);
        if (journal != nullptr && !freshJournal) {
            journal->BeginFold(written);
        }
    }
    try {
        if (journal != nullptr && !freshJournal) {
            // Named in the journal before the file takes the old one's place.
            journal->Continue(content.Bytes());
        } else if (journal != nullptr) {
            // A journal left on the disk (the folder's, before a rename)
            // names the file written whole, which holds all it does.
            journal->Replacing(content.Bytes(), key);
        }
        SafeWriteFile(fileName, content.Bytes(), 0600);
    } catch (...) {
        if (freshJournal) {
            // Never opened, beside a file that may not be there: the next
            // change is written whole, as before this write, and the write
            // that succeeds starts the journal.
            SetJournal(fileObj, nullptr);
        } else if (journal != nullptr) {
            journal->AbortFold();
        }
        throw;
    }
    if (freshJournal) {
        // No change had a record in it yet: it starts empty on the file.
        journal->Restart(content.Bytes(), key, written);
    } else if (journal != nullptr) {
        // Fails only with the journal refusing: the changes that follow are
        // refused and the database is loaded again from its new file.
        journal->EndFold(content.Bytes(), key);
    }
    return written;
}

std::shared_ptr<DatabaseJournal> TDatabaseStorage::JournalOf(const TCRVFileObject& fileObj) {
    const std::lock_guard lock(journalsMutex_);
    const auto it = journals_.find(&fileObj);
    return it != journals_.end() ? it->second : nullptr;
}

void TDatabaseStorage::SetJournal(const TCRVFileObject& fileObj,
                                  std::shared_ptr<DatabaseJournal> journal) {
    const std::lock_guard lock(journalsMutex_);
    if (journal == nullptr) {
        journals_.erase(&fileObj);
    } else {
        journals_[&fileObj] = std::move(journal);
    }
}

std::uint64_t TDatabaseStorage::NoteChange(TCRVFileObject& fileObj,
                                           const DatabaseChanges& changes) {
    const std::uint64_t change = fileObj.NoteChange();
    if (data_.IsMirror()) {
        return change;
    }
    const std::shared_ptr<DatabaseJournal> journal = JournalOf(fileObj);
    if (journal == nullptr) {
        // The full write holds it, and starts a journal.
        return change;
    }
    if (changes.All() || fileObj.FileData() == nullptr) {
        journal->Unrecorded(change);
        return change;
    }
    try {
        journal->Queue(change, MakeChangeRecord(*fileObj.FileData(), changes));
    } catch (const std::exception& e) {
        journal->Unrecorded(change);
        data_.LogErrorText(
            "The change of the database \"" + fileObj.Name() +
            "\" could not be journalled; the database is written whole: " + e.what());
    }
    return change;
}

void TDatabaseStorage::ReportSizeChange(TCRVFileObject& fileObj, std::int64_t oldSize,
                                        std::int64_t newSize) {
    const std::int64_t percent = SizeChangePercent(oldSize, newSize);
    if (percent <= 0) {
        return;
    }
    const std::string number = std::to_string(percent);
    const std::string message = FormatText(
        data_.Texts().Text(newSize < oldSize ? "IDS_393" : "IDS_394"), {fileObj.Name(), number});
    try {
        events_.RaiseAlert(kAlertDBSizeChanges, message, SharedOf(fileObj), number, false);
    } catch (const std::exception& e) {
        // The database is saved; a failed alert must not count as a failed save.
        data_.LogErrorText(FormatText(data_.Texts().Text("IDS_299"), {fileObj.Name()}) + " " +
                           e.what());
    }
}

void TDatabaseStorage::SaveFileObjects(SaveRound round) {
    if (data_.IsMirror()) {
        return;
    }
    const std::unique_lock saving(savingFiles_, std::try_to_lock);
    if (!saving.owns_lock()) {
        return;
    }

    try {
        CheckDirectoryAccess(data_.StorageDir(), data_.Texts());
    } catch (const std::exception& e) {
        if (!data_.PostponedForDescriptors(e)) {
            data_.RefuseChangesAfter(e);
        }
        return;
    }

    std::vector<std::shared_ptr<TCRVFileObject>> objects;
    try {
        const auto storage = data_.Storage();
        const std::shared_lock lock(*storage);
        const TCRVFileObjects& files = storage->FileObjects();
        for (std::size_t i = files.Count(); i-- > 0;) {
            objects.push_back(files.Item(i));
        }
    } catch (const std::exception& e) {
        // The next round tries again.
        data_.LogErrorText(
            FormatText(data_.Texts().Text("IDS_299"), {data_.StorageDir().string()}) + " " +
            e.what());
        return;
    }

    for (const auto& fileObj : objects) {
        try {
            bool changed = false;
            {
                const std::lock_guard lock(*fileObj);
                changed = fileObj->FileModified() && fileObj->FileData() != nullptr;
            }
            if (changed && round == SaveRound::AutoSave) {
                const auto journal = JournalOf(*fileObj);
                std::uint64_t number = 0;
                bool markedOnly = false;
                {
                    const std::lock_guard lock(*fileObj);
                    number = fileObj->ChangeNumber();
                    markedOnly = number == fileObj->SavedChange();
                }
                changed = markedOnly || journal == nullptr || !journal->HoldsAll(number) ||
                          journal->Size() > journal->FoldAt(kDatabaseJournalFoldSize);
            }
            if (changed) {
                SaveFileObject(*fileObj, round == SaveRound::Stop);
                data_.SaveSucceeded();
            }
        } catch (const std::exception& e) {
            if (data_.PostponedForDescriptors(e)) {
                // Still marked changed; the others wait for the next round too.
                return;
            }
            // The changes stay in memory, marked changed, and the server
            // serves on: the save that succeeds writes them.
            fileObj->SetFailCounter(fileObj->FailCounter() + 1);
            data_.RefuseChangesAfter(e);
        }
    }
}

void TDatabaseStorage::MakeChangeDurable(TCRVFileObject& fileObj, std::uint64_t change) {
    if (data_.IsMirror()) {
        return;
    }
    if (ChangeSettled(data_, fileObj, change)) {
        return;
    }
    const std::shared_ptr<DatabaseJournal> journal = JournalOf(fileObj);
    if (journal == nullptr || !journal->Holds(change)) {
        SaveForChange(fileObj, change);
        return;
    }
    try {
        journal->Commit(change);
    } catch (const std::exception& e) {
        DropUndurable(fileObj, change, e);
    }
    if (journal->Size() > journal->FoldAt(kDatabaseJournalFoldSize)) {
        // Durable already: the change is answered at once, and the fold
        // runs on a thread of its own.
        RequestFold(fileObj);
    }
}

void TDatabaseStorage::SaveForChange(TCRVFileObject& fileObj, std::uint64_t change) {
    // Whoever holds the gate writes every change made so far; the requests
    // queued behind it then mostly find their own change written.
    const std::lock_guard commit(fileObj.CommitGate());
    if (ChangeSettled(data_, fileObj, change)) {
        return;
    }
    try {
        const std::lock_guard saving(savingFiles_);
        SaveFileObject(fileObj);
        data_.SaveSucceeded();
    } catch (const std::exception& e) {
        {
            const std::lock_guard lock(fileObj);
            if (fileObj.SavedChange() >= change) {
                // Written; only what follows the write failed (the mirror
                // list, the size): the next auto-save does that again.
                fileObj.SetFileModified(true);
                data_.LogErrorText(FormatText(data_.Texts().Text("IDS_299"), {fileObj.Name()}) +
                                   " " + e.what());
                return;
            }
        }
        DropUndurable(fileObj, change, e);
    }
}

void TDatabaseStorage::DropUndurable(TCRVFileObject& fileObj, std::uint64_t change,
                                     const std::exception& e) {
    {
        const std::lock_guard lock(fileObj);
        if (fileObj.LostChange() < change) {
            // The file and the journal on disk hold what was durable (a
            // failed write leaves the file whole and cuts off the journal):
            // the memory goes back to them by loading the database again,
            // in place, so that no reader finds it unloaded. Every request
            // whose change is dropped is refused.
            fileObj.SetLostChange(fileObj.ChangeNumber());
            fileObj.SetFileModified(false);
            try {
                LoadLocked(fileObj);
            } catch (const std::exception&) {
                // Unreadable as well: the next use loads it, or fails to.
                SetJournal(fileObj, nullptr);
                fileObj.ReleaseFileData();
            }
        }
    }
    fileObj.SetFailCounter(fileObj.FailCounter() + 1);
    data_.RefuseChangesAfter(e);
    throw Exception(SaveFailureCause(e));
}

void TDatabaseStorage::ReleaseDatabases() {
    const auto storage = data_.Storage();
    std::vector<std::shared_ptr<TCRVFileObject>> objects;
    try {
        const std::shared_lock lock(*storage);
        for (std::size_t i = 0; i < storage->FileObjects().Count(); ++i) {
            objects.push_back(storage->FileObjects().Item(i));
        }
    } catch (const std::exception&) {
        return;
    }
    for (const auto& fileObj : objects) {
        try {
            const std::lock_guard lock(*fileObj);
            if (!fileObj->FileModified()) {
                fileObj->SetFileData(nullptr);
                SetJournal(*fileObj, nullptr);
            }
        } catch (const std::exception&) {
        }
    }
}

void TDatabaseStorage::NameRekeyedFile(const TCRVFileObject& fileObj, const std::string& fileName,
                                       std::span<const std::uint8_t> fileBytes,
                                       const TKey256& key) {
    std::shared_ptr<DatabaseJournal> journal = JournalOf(fileObj);
    if (journal == nullptr) {
        journal = std::make_shared<DatabaseJournal>(fileName);
    }
    journal->Replacing(fileBytes, key);
}

void TDatabaseStorage::ListRekeyedFiles(TCRVFileObject& fileObj,
                                        const TFolderReencryption& change) noexcept {
    try {
        // The re-keyed file holds every change so far, under the new key.
        if (const auto journal = JournalOf(fileObj); journal != nullptr) {
            const SecureBytes bytes = ReadFileBytes(change.DatabaseFolder() / kDatabaseFileName);
            journal->Restart(bytes, fileObj.Key(), fileObj.ChangeNumber());
        }
    } catch (const std::exception& e) {
        data_.LogErrorText("The journal of the re-keyed database \"" + fileObj.Name() +
                           "\" could not start anew: " + e.what());
    }
    try {
        const fs::path& folder = change.DatabaseFolder();
        const auto sync = data_.SyncContainer();
        for (const std::string& document : change.Documents()) {
            sync->UpdateLocal(SyncFileName(folder, document), sftDatabaseFile);
        }
        sync->UpdateLocal(SyncFileName(folder, kDatabaseFileName), sftDatabaseFile);
    } catch (const std::exception& e) {
        data_.LogErrorText(
            std::string("The re-keyed database files could not be listed for the mirror: ") +
            e.what());
    }
}

// ---- creating and deleting ----

void TDatabaseStorage::CreateEmptyDatabase(TCRVFileObject& fileObj) {
    const fs::path folder = DatabaseFolder(data_.StorageDir(), fileObj.Name());
    EnsureDirectory(folder, 0700);
    const auto sync = data_.SyncContainer();
    sync->UpdateLocal(SyncFolderName(folder), sftDatabaseFolder);
    const fs::path dbFile = folder / kDatabaseFileName;
    if (FileExists(dbFile)) {
        return;
    }
    WriteEmptyDatabase(dbFile, fileObj);
    sync->UpdateLocal(SyncFileName(folder, kDatabaseFileName), sftDatabaseFile);
}

// ---- sending ----

std::unique_ptr<MemoryStream> TDatabaseStorage::GetPasswordFile(const TCRVUserObject& user,
                                                                std::uint32_t clientType,
                                                                TCRVFileObject& fileObj) {
    OpenFileObject(fileObj);
    const std::lock_guard lock(fileObj);
    TPassFile* const db = fileObj.FileData();
    if (db == nullptr) {
        RaiseOSError(kErrFileNotFound);
    }
    // Whatever way this ends, the next user finds the database prepared for nobody.
    const TAccessStateScope scope(*db);
    db->ROZazava = data_.Settings().ServerName;
    db->ServerPort = data_.Settings().PortNumber;
    db->ServerTime = Now();
    user.SetRightsOnFile(fileObj);
    if (data_.IsMirror()) {
        db->SetReadOnly();
    }
    db->ClientType = clientType;
    // The copy holds, item by item, what the server's own rights let the
    // user see and read: a client is not trusted to hide the rest.
    const DatabaseRights rights(*data_.Storage(), &user, fileObj, Now());
    db->OnExportItemEvent = TExportFilter(rights);
    auto stream = std::make_unique<MemoryStream>();
    db->SaveToStream(*stream, false, TKey256{});
    stream->SetPosition(0);
    return stream;
}

std::unique_ptr<MemoryStream> TDatabaseStorage::GetPasswordFile(TCVContext& context,
                                                                TCRVFileObject& fileObj) {
    const auto client = context.Client();
    if (client == nullptr) {
        RaiseOSError(kErrAccessDenied);
    }
    const auto storage = data_.Storage();
    std::shared_ptr<TCRVUserObject> user = storage->Users().FindByID(client->ID());
    if (user == nullptr && storage->BackupClient() != nullptr &&
        SameText(storage->BackupClient()->ID(), client->ID())) {
        user = storage->BackupClient();
    }
    if (user == nullptr) {
        RaiseOSError(kErrAccessDenied);
    }
    return GetPasswordFile(*user, context.ClientType(), fileObj);
}

// ---- entries ----

bool CanMoveTo(const TInfo2Item& item, const TInfo2Items& target) noexcept {
    return &target != item.Collection() && !target.IsWithin(item);
}

}  // namespace cv
