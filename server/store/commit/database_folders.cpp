// The databases' folders on the disk: listed, added, removed and renamed
// through the staging folder, and the accounts' private databases.
#include "server/store/commit/database_storage.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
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
#include "server/store/commit/settings_changes.h"
#include "server/store/commit/settings_file.h"
#include "server/store/effective_rights.h"
#include "server/store/entry_ops.h"
#include "server/store/server_data.h"
#include "server/store/store_paths.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

// The text of the last error of a deletion; the success text when there was none.
std::string LastErrorText(int err) {
    if (err == 0) {
        return "The operation completed successfully.";
    }
    const std::uint32_t code = OSErrorCode(err);
    return code != 0 ? SysErrorMessage(code) : std::string(std::strerror(err));
}

// Moves a folder, never over an existing entry, and makes the move durable.
void MoveFolder(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        RaiseErrno(errno);
    }
    SyncFolder(to.parent_path());
    SyncFolder(from.parent_path());
}

// Numbered names tried for a private database before giving up.
constexpr int kMaxPrivateDBNumber = 1000;

// "Private_DB_x_2.crvx" for "Private_DB_x.crvx" and 2.
std::string NumberedName(std::string_view name, int number) {
    const std::size_t dot = name.rfind('.');
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
    return std::string(stem) + "_" + std::to_string(number) + std::string(extension);
}

// Whether the database may serve as the user's private database: no other
// account has it as its own, and it grants nothing to other accounts or
// groups that exist (a permission of a deleted account grants nothing).
bool IsOwnPrivateDB(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                    TCRVFileObject& fileObj) {
    for (const TCRVUserObject& other : storage.Users()) {
        if (&other != &user && SameText(other.PrivateDB(), fileObj.ID())) {
            return false;
        }
    }
    const std::lock_guard lock(fileObj);
    for (const TCRVAccessRights& p : fileObj.AccessUsers()) {
        if (!SameText(p.UserID, user.ID()) && (storage.Users().FindByID(p.UserID) != nullptr ||
                                               storage.Groups().FindByID(p.UserID) != nullptr)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void TDatabaseStorage::ListFolder(const fs::path& folder) {
    // The database exists whatever happens here; at worst the mirror gets
    // it at the next start, which lists what the list does not know.
    try {
        const auto sync = data_.SyncContainer();
        sync->UpdateLocal(SyncFolderName(folder), sftDatabaseFolder);
        for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
            const std::string name = file.path().filename().string();
            if (file.is_regular_file() && !IsSafeWriteTempName(name) && !IsStoreJournalName(name)) {
                sync->UpdateLocal(SyncFileName(folder, name), sftDatabaseFile);
            }
        }
    } catch (const std::exception& e) {
        data_.LogErrorText("The database folder " + folder.string() +
                           " could not be listed for the mirror: " + e.what());
    }
}

void TDatabaseStorage::AddDatabase(
    const std::shared_ptr<TCRVFileObject>& fileObj,
    const std::function<void(const std::filesystem::path& folder)>& writer,
    SettingsChanges* changes) {
    SettingsChanges own;
    SettingsChanges& record = changes != nullptr ? *changes : own;
    const auto storage = data_.Storage();
    const fs::path folder = DatabaseFolder(data_.StorageDir(), fileObj->Name());
    const fs::path staged = data_.StorageDir() / kStagingFolderName / folder.filename();
    std::error_code ignored;
    // Under the storage lock nothing else stages a folder: one found here is
    // the remains of a failed attempt.
    fs::remove_all(staged, ignored);
    try {
        EnsureDirectory(staged, 0700);
        writer(staged);
        SyncFolder(staged);
        SyncFolder(staged.parent_path());
    } catch (...) {
        fs::remove_all(staged, ignored);
        throw;
    }
    record.Changing(*storage, SettingsChanges::Kind::Database, fileObj->ID());
    storage->FileObjects().Append(fileObj);
    const SettingsChanges committed = record;
    try {
        data_.CommitChangesLocked(record);
    } catch (...) {
        fs::remove_all(staged, ignored);
        throw;
    }
    try {
        MoveFolder(staged, folder);
    } catch (...) {
        // Taken back as far as it goes; a settings file that still lists the
        // database gets its folder from the staging folder at the next start.
        TakeBackCommitted(committed);
        fs::remove_all(staged, ignored);
        throw;
    }
    // Nothing else is staged now: an empty staging folder does not stay.
    fs::remove(staged.parent_path(), ignored);
    ListFolder(folder);
    // The list on the disk vouches for what the mirror may hold: one that
    // did not know the database could not tell a later start of its deletion.
    data_.SaveSyncContainer();
}

int TDatabaseStorage::RemoveDatabase(TCRVFileObject& fileObj, SettingsChanges* changes) {
    SettingsChanges own;
    SettingsChanges& record = changes != nullptr ? *changes : own;
    const auto storage = data_.Storage();
    const fs::path storageDir = data_.StorageDir();
    const fs::path folder = DatabaseFolder(storageDir, fileObj.Name());
    const fs::path single = SingleDatabaseFile(storageDir, fileObj.Name());
    const fs::path staged = storageDir / kStagingFolderName / folder.filename();
    std::error_code error;
    const bool hasFolder = fs::is_directory(folder, error);
    if (hasFolder) {
        fs::remove_all(staged, error);
        EnsureDirectory(staged.parent_path(), 0700);
        MoveFolder(folder, staged);
    }
    record.Changing(*storage, SettingsChanges::Kind::Database, fileObj.ID());
    storage->FileObjects().Remove(&fileObj);
    try {
        // Taken back, the object is in its place again.
        data_.CommitChangesLocked(record);
    } catch (...) {
        if (hasFolder) {
            try {
                MoveFolder(staged, folder);
            } catch (const std::exception&) {
                // The next start puts it back: the settings list it.
            }
        }
        throw;
    }
    int lastError = 0;
    const auto sync = data_.SyncContainer();
    if (FileExists(single)) {
        if (!fs::remove(single, error) && error) {
            lastError = error.value();
        }
        sync->DeleteLocal(single.filename().string());
    }
    if (hasFolder) {
        // What stays behind is removed at the next start.
        fs::remove_all(staged, error);
        if (error) {
            lastError = error.value();
        } else {
            fs::remove(staged.parent_path(), error);
        }
    }
    sync->DeleteLocal(SyncFolderName(folder));
    data_.SaveSyncContainer();
    SetJournal(fileObj, nullptr);
    return lastError;
}

void TDatabaseStorage::RenameDatabase(TCRVFileObject& fileObj, const std::string& newName,
                                      SettingsChanges* changes) {
    if (data_.IsMirror()) {
        // The principal names the folders: one moved here would lie outside
        // every list after its next push.
        throw EOSError(kErrNotSupported, data_.Texts().Text("strMirrorTakesNoChanges"));
    }
    const fs::path storageDir = data_.StorageDir();
    const std::string oldName = fileObj.Name();
    const fs::path from = DatabaseFolder(storageDir, oldName);
    const fs::path to = storageDir / ChangeFileExt(newName, kDatabaseFolderExt);
    const std::string stagedName = fileObj.ID() + std::string(kRenamingFolderExt);
    const fs::path staged = storageDir / kStagingFolderName / stagedName;
    std::error_code error;
    const bool hasFolder = fs::is_directory(from, error);
    if (hasFolder) {
        if (!IsValidDatabaseName(stagedName)) {
            RaiseOSError(kErrInvalidName);
        }
        if (fs::exists(to, error) || FileExists(SingleDatabaseFile(storageDir, newName))) {
            RaiseOSError(kErrAlreadyExists);
        }
        // Under the storage lock nothing else renames this database: a
        // folder found here is the remains of a failed attempt, which the
        // start would have put back.
        fs::remove_all(staged, error);
        EnsureDirectory(staged.parent_path(), 0700);
        MoveFolder(from, staged);
    }
    SettingsChanges own;
    SettingsChanges& record = changes != nullptr ? *changes : own;
    const auto storage = data_.Storage();
    record.Changing(*storage, SettingsChanges::Kind::Database, fileObj.ID());
    fileObj.SetName(newName);
    const SettingsChanges committed = record;
    try {
        data_.CommitChangesLocked(record);
    } catch (...) {
        if (hasFolder) {
            try {
                MoveFolder(staged, from);
            } catch (const std::exception&) {
                // The next start puts it back under the name the settings hold.
            }
        }
        throw;
    }
    if (hasFolder) {
        try {
            MoveFolder(staged, to);
        } catch (...) {
            // Taken back as far as it goes; whichever name the settings file
            // holds, the next start puts the folder there.
            TakeBackCommitted(committed);
            try {
                MoveFolder(staged, from);
            } catch (const std::exception&) {
            }
            throw;
        }
        fs::remove(staged.parent_path(), error);
    }
    // A loaded database is written where its folder now is, and its
    // journal starts there with the next full write; until then its changes
    // are written whole.
    if (const auto info = fileObj.FileInfo(); info != nullptr && !info->LocalFileName.empty()) {
        info->LocalFileName = (to / kDatabaseFileName).string();
    }
    SetJournal(fileObj, nullptr);
    const auto sync = data_.SyncContainer();
    sync->DeleteLocal(SyncFolderName(from));
    if (hasFolder) {
        ListFolder(to);
    }
    // As after an addition: the list on the disk vouches for what the
    // mirror may hold.
    data_.SaveSyncContainer();
    // Each line is "name=time opened"; pushes to the clients follow the name.
    for (TCRVUserObject& each : storage->Users()) {
        const std::lock_guard userLock(each);
        for (std::string& open : each.CurrentFiles()) {
            const std::size_t end = std::min(open.find('='), open.size());
            if (SameText(std::string_view(open).substr(0, end), oldName)) {
                open.replace(0, end, newName);
            }
        }
    }
}

void TDatabaseStorage::FinishStagedDatabases() noexcept {
    const fs::path storageDir = data_.StorageDir();
    const fs::path staging = storageDir / kStagingFolderName;
    std::error_code error;
    if (!fs::is_directory(staging, error)) {
        return;
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(staging, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    const auto storage = data_.Storage();
    for (const fs::path& staged : entries) {
        const std::string folderName = staged.filename().string();
        if (folderName.ends_with(kRenamingFolderExt)) {
            FinishStagedRename(staged);
            continue;
        }
        try {
            std::shared_ptr<TCRVFileObject> owner;
            for (std::size_t i = 0; i < storage->FileObjects().Count() && owner == nullptr; ++i) {
                const auto fileObj = storage->FileObjects().Item(i);
                if (IsValidDatabaseName(fileObj->Name()) &&
                    SameText(ChangeFileExt(fileObj->Name(), kDatabaseFolderExt), folderName)) {
                    owner = fileObj;
                }
            }
            std::error_code exists;
            if (owner != nullptr &&
                !fs::exists(DatabaseFolder(storageDir, owner->Name()), exists) &&
                !FileExists(SingleDatabaseFile(storageDir, owner->Name()))) {
                MoveFolder(staged, DatabaseFolder(storageDir, owner->Name()));
                data_.Log().LogMessage(
                    "The database \"" + owner->Name() +
                        "\" was listed in the settings without its folder; the folder that an "
                        "interrupted addition or deletion had set aside was put back.",
                    EventType::Warning, EventCategory::Storage, kEventIdWarning);
            } else {
                fs::remove_all(staged);
                data_.Log().LogMessage(
                    "The database folder \"" + folderName +
                        "\" that an interrupted addition or deletion had set aside was removed: "
                        "the settings do not list it.",
                    EventType::Warning, EventCategory::Storage, kEventIdWarning);
            }
        } catch (const std::exception& e) {
            data_.LogErrorText("The set-aside database folder " + staged.string() +
                               " could not be settled: " + e.what());
        }
    }
    fs::remove(staging, error);
}

void TDatabaseStorage::FinishStagedRename(const fs::path& staged) noexcept {
    try {
        const std::string folderName = staged.filename().string();
        const std::string id = folderName.substr(0, folderName.size() - kRenamingFolderExt.size());
        const fs::path storageDir = data_.StorageDir();
        const auto owner = data_.Storage()->FileObjects().FindByID(id);
        std::error_code exists;
        if (owner == nullptr || !IsValidDatabaseName(owner->Name()) ||
            fs::exists(DatabaseFolder(storageDir, owner->Name()), exists) ||
            FileExists(SingleDatabaseFile(storageDir, owner->Name()))) {
            // Never removed: it holds a database's only copy.
            data_.LogErrorText("The folder " + staged.string() +
                               " of an interrupted database rename has no place to go; it was "
                               "left where it is.");
            return;
        }
        MoveFolder(staged, DatabaseFolder(storageDir, owner->Name()));
        data_.Log().LogMessage("The database \"" + owner->Name() +
                                   "\" was listed in the settings without its folder; the folder "
                                   "that an interrupted rename had set aside was put back.",
                               EventType::Warning, EventCategory::Storage, kEventIdWarning);
    } catch (const std::exception& e) {
        data_.LogErrorText("The set-aside database folder " + staged.string() +
                           " could not be settled: " + e.what());
    }
}

std::shared_ptr<TCRVFileObject> TDatabaseStorage::CreatePrivateDB(TCRVUserObject& user,
                                                                  SettingsChanges* changes) {
    SettingsChanges own;
    SettingsChanges& record = changes != nullptr ? *changes : own;
    const auto storage = data_.Storage();
    if (!storage->AutoCreatePrivateDB) {
        return nullptr;
    }
    // Named in English whatever the active language, so that a language
    // change does not make a second private database.
    const std::string base = SanitizeFileName(
        FormatText(data_.Texts().Text(TextLanguage::English, "IDS_466"), {user.Name()}));
    CheckDatabaseName(base);

    // Names of different accounts can sanitize alike ("a/b" and "a_b"):
    // another account's database is never taken over, the new one gets a
    // numbered name instead.
    std::string name = base;
    std::shared_ptr<TCRVFileObject> fileObj;
    for (int number = 1;; ++number) {
        if (number > 1) {
            name = NumberedName(base, number);
            CheckDatabaseName(name);
        }
        fileObj = storage->FileObjects().FindByName(name);
        // A numbered name is new: a folder of that name that no database
        // object owns is left alone.
        std::error_code error;
        if (fileObj != nullptr
                ? IsOwnPrivateDB(*storage, user, *fileObj)
                : number == 1 || !fs::exists(DatabaseFolder(data_.StorageDir(), name), error)) {
            break;
        }
        if (number >= kMaxPrivateDBNumber) {
            RaiseOSError(kErrAlreadyExists);
        }
    }
    const bool adding = fileObj == nullptr;
    if (adding) {
        fileObj = std::make_shared<TCRVFileObject>();
        fileObj->SetName(name);
        fileObj->SetKey(storage->AdminKey());
    } else {
        record.Changing(*storage, SettingsChanges::Kind::Database, fileObj->ID());
    }
    // An account on its way in is named by its adder, before it was added.
    if (storage->Users().FindByID(user.ID()) != nullptr) {
        record.Changing(*storage, SettingsChanges::Kind::Account, user.ID());
    }
    {
        const std::lock_guard lock(*fileObj);
        fileObj->AccessUsers().Clear();
        TCRVAccessRights& permission = fileObj->AccessUsers().Add();
        permission.UserID = user.ID();
        permission.Attr = 0xFFFFFFFF;
        user.SetPrivateDB(fileObj->ID());
        fileObj->SetName(name);
        // A database that is already loaded keeps its state: it may be in
        // use and hold changes not yet saved.
        if (fileObj->FileData() == nullptr) {
            auto info = std::make_shared<TCurFile>();
            info->FileType = ftCRVX;
            fileObj->SetFileInfo(info);
            fileObj->SetFileModified(false);
        }
        fileObj->SetLastModified(Now());
        fileObj->SetDescription(FormatText(data_.Texts().Text("IDS_282"), {user.Name()}));
    }
    try {
        if (adding) {
            AddDatabase(
                fileObj,
                [&](const fs::path& folder) {
                    WriteEmptyDatabase(folder / kDatabaseFileName, *fileObj);
                },
                &record);
        } else {
            // Object and folder are both there already, or made in place
            // here: a kill leaves either the database as it was or as taken
            // over.
            CreateEmptyDatabase(*fileObj);
            data_.CommitChangesLocked(record);
        }
    } catch (...) {
        // A request's own record is taken back by the request.
        if (changes == nullptr) {
            own.RollBack(*storage);
        }
        throw;
    }
    OpenFileObject(*fileObj);
    const fs::path single = SingleDatabaseFile(data_.StorageDir(), name);
    fileObj->SetSize(FileExists(single) ? static_cast<std::int64_t>(GetFileSizeByName(single)) : 0);
    return fileObj;
}

void TDatabaseStorage::DeletePrivateDB(TCRVUserObject& user, SettingsChanges* changes) {
    const auto storage = data_.Storage();
    if (!storage->AutoDeletePrivateDB || user.PrivateDB().empty()) {
        return;
    }
    const std::shared_ptr<TCRVFileObject> fileObj =
        storage->FileObjects().FindByID(user.PrivateDB());
    if (fileObj == nullptr) {
        return;
    }
    std::string singlePath = fileObj->Name();
    try {
        singlePath = SingleDatabaseFile(data_.StorageDir(), fileObj->Name()).string();
        const int lastError = RemoveDatabase(*fileObj, changes);
        const std::string reason =
            FormatText(data_.Texts().Text("IDS_60"), {singlePath, LastErrorText(lastError)});
        data_.Audit().SysLog({.user = user.Name(),
                              .address = user.CurrentIP(),
                              .facility = 1,
                              .severity = 6,
                              .eventId = 609,
                              .database = singlePath,
                              .objectName = singlePath,
                              .reason = reason});
        events_.RaiseAlert(kAlertFileDeleted, reason, fileObj, {}, true);
    } catch (const std::exception& e) {
        data_.Audit().SysLog({.user = user.Name(),
                              .address = user.CurrentIP(),
                              .facility = 1,
                              .severity = 3,
                              .eventId = 609,
                              .database = singlePath,
                              .objectName = singlePath,
                              .reason = e.what()});
        if (changes != nullptr) {
            throw;
        }
    }
}

void TDatabaseStorage::TakeBackCommitted(const SettingsChanges& committed) noexcept {
    try {
        const auto storage = data_.Storage();
        committed.RollBack(*storage);
        SettingsChanges undo = committed;
        data_.CommitChangesLocked(undo);
    } catch (const std::exception& e) {
        data_.LogErrorText(std::string("A database change could not be taken back whole: ") +
                           e.what());
    }
}

}  // namespace cv
