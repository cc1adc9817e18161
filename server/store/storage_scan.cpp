/*
 * Brings the storage folder and the list of database objects into agreement. SynchronizeOnDisk
 * lists the folder, locks the settings storage, settles staged databases, migrates every known
 * object and only then lets ScanEntries create objects for what is left. Both steps move data
 * through MigrateDatabaseFolder, which deletes an old single file only once its database has been
 * read back. The order matters: a known database's old file has to be dealt with before leftover
 * files are looked at. New and renamed objects are collected in a SettingsChanges, which is made
 * durable after the lock is released.
 */
#include "server/store/storage_scan.h"

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/passfile/curfile.h"
#include "common/passfile/file_kinds.h"
#include "common/passfile/passfile_file.h"
#include "platform/error_codes.h"
#include "platform/safe_write.h"
#include "platform/syserror.h"
#include "server/core/server_log.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/server_data.h"
#include "server/store/store_paths.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

// The status is that of the entry itself, not of a link's target, so a dangling symbolic link also
// counts as taking its name. A status that cannot be read counts as absent.
bool EntryExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The modification time as local time, or 0 when the file cannot be examined.
TDateTime FileTime(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return UTCToLocal(UnixToDateTime(info.st_mtime));
}

void LogStorage(TServerData& data, const std::string& text, EventType type) noexcept {
    data.Log().LogMessage(text, type, EventCategory::Storage,
                          type == EventType::Error     ? kEventIdError
                          : type == EventType::Warning ? kEventIdWarning
                                                       : kEventIdInformation);
}

// Looking up and formatting the text can throw, and an exception leaving this noexcept function
// would end the process, so the message is given up instead.
void LogCannotOpen(TServerData& data, std::string_view name, std::string_view message) noexcept {
    try {
        LogStorage(data,
                   FormatText(data.Texts().Text("IDS_142"), {name}) + " " + std::string(message),
                   EventType::Error);
    } catch (const std::exception&) {
    }
}

// Proves that the database opens with the object's key or the administrator
// key, as opening it later will try.
template <class Load>
void ReadBack(const TCRVFileObject& fileObj, const TKey256& adminKey, const Load& load) {
    // Whatever goes wrong with the object's key leads to the second try. A failure with the
    // administrator key reaches the caller, which then skips removing the old file. The load
    // function may run twice and must start afresh each time.
    try {
        load(fileObj.Key());
    } catch (const std::exception&) {
        load(adminKey);
    }
}

SecureBytes ReadSecretFile(const fs::path& path) {
    FileStream source(path, FileStream::Mode::OpenRead);
    SecureBytes content(static_cast<std::size_t>(source.Size()));
    source.ReadBuffer(content);
    return content;
}

// Whether a database under that object name would meet one that exists: an
// object, a database folder or a single file of that name.
bool NameTaken(const fs::path& directory, const TCRVFileObjects& files, std::string_view name) {
    // The disk is asked besides the object list, because an entry that the scan has not reached
    // yet has no object so far.
    return files.FindByName(name) != nullptr || EntryExists(FindEntryNoCase(directory, name)) ||
           EntryExists(FindEntryNoCase(directory, ChangeFileExt(name, kDatabaseFolderExt)));
}

// The object joins the storage's list at once, so the caller must hold the storage's lock. It
// stays listed even if the migration that follows fails.
std::shared_ptr<TCRVFileObject> NewFileObject(TCRVServerSettingsStorage& storage,
                                              const std::string& name) {
    auto fileObj = std::make_shared<TCRVFileObject>();
    fileObj->SetName(name);
    fileObj->SetKey(storage.AdminKey());
    storage.FileObjects().Append(fileObj);
    return fileObj;
}

// The caller holds the storage's lock, and the known objects have been migrated already. Entries
// come in no particular order, so each one is checked against the objects added for earlier
// entries too.
void ScanEntries(TServerData& data, TCRVServerSettingsStorage& storage, const fs::path& directory,
                 const std::vector<fs::directory_entry>& entries, SettingsChanges& changes) {
    TCRVFileObjects& files = storage.FileObjects();
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // With an error code these queries do not throw; an entry that cannot be examined is
        // simply not taken for a folder.
        std::error_code error;
        if (entry.is_directory(error) && SameFileExt(entry.path(), kDatabaseFolderExt)) {
            const std::string objName = ChangeFileExt(name, kDatabaseObjectExt);
            // Listed before the lock was taken: a deletion may have come between.
            if (!IsValidDatabaseName(objName) || files.FindByName(objName) != nullptr ||
                !fs::is_directory(entry.path(), error)) {
                continue;
            }
            const auto fileObj = NewFileObject(storage, objName);
            changes.Keeping(SettingsChanges::Kind::Database, fileObj->ID());
            // A single file of the same name beside the folder belongs to this database and is
            // moved into it. Should the listing name that file first, the branch below creates the
            // object and the folder is skipped here, with the same result.
            MigrateDatabaseFolder(data, *fileObj, entry.path(),
                                  FindEntryNoCase(directory, objName));
            fileObj->SetLastModified(FileTime(entry.path()));
            LogStorage(data,
                       "The database folder \"" + name +
                           "\" had no database in the settings; it was added as \"" + objName +
                           "\" under the administrator key.",
                       EventType::Warning);
            continue;
        }
        const bool plain = SameFileExt(entry.path(), kPlainDatabaseExt);
        // FileExists asks the disk again, since migrating a folder earlier in this loop may have
        // consumed the file.
        if (!(plain || SameFileExt(entry.path(), kDatabaseObjectExt)) ||
            !FileExists(entry.path()) || !IsValidDatabaseName(name) ||
            files.FindByName(name) != nullptr) {
            continue;
        }
        std::string objName = ChangeFileExt(name, kDatabaseObjectExt);
        if (plain && NameTaken(directory, files, objName)) {
            // "X.crvf" beside the database "X": a database of its own.
            const std::string stem = ChangeFileExt(name, "");
            // Takes the first free number from 2 upwards: with "X" and "X2" taken, "X.crvf"
            // becomes the database "X3".
            for (int n = 2;; ++n) {
                objName = stem + std::to_string(n) + std::string(kDatabaseObjectExt);
                if (!NameTaken(directory, files, objName)) {
                    break;
                }
            }
        } else {
            // A plain file whose name is free enters under its own file name;
            // MigrateDatabaseFolder changes the extension once the database is in its folder.
            objName = name;
        }
        // Read before the migration, because that removes the file.
        const TDateTime modified = FileTime(entry.path());
        const auto fileObj = NewFileObject(storage, objName);
        changes.Keeping(SettingsChanges::Kind::Database, fileObj->ID());
        MigrateDatabaseFolder(data, *fileObj,
                              directory / ChangeFileExt(objName, kDatabaseFolderExt), entry.path());
        fileObj->SetLastModified(modified);
    }
}

}  // namespace

// Without an old file only the name and the file information are refreshed. With one, its database
// replaces what the folder holds. A stop before the old file is removed does no harm, as the next
// scan repeats the move.
void MigrateDatabaseFolder(TServerData& data, TCRVFileObject& fileObj, const fs::path& folder,
                           const fs::path& oldFile) noexcept {
    try {
        const std::lock_guard lock(fileObj);
        const fs::path dbFile = folder / kDatabaseFileName;
        if (FileExists(oldFile)) {
            EnsureDirectory(folder, 0700);
            const TKey256 adminKey = data.Storage()->AdminKey();
            switch (GetFileType(oldFile)) {
                case ftCRVF: {
                    // Read back before it replaces what the folder holds.
                    const SecureBytes content = ReadSecretFile(oldFile);
                    // Each try gets a stream of its own, since a failed load leaves the position
                    // somewhere inside the content.
                    ReadBack(fileObj, adminKey, [&](const TKey256& key) {
                        MemoryStream stream(content);
                        LoadPassFileFromStream(stream, key);
                    });
                    SafeWriteFile(dbFile, content, 0600);
                    break;
                }
                case ftCRVX:
                    // The container is checked after unpacking because the database is read from
                    // the folder. If neither key opens it, the exception leaves the container in
                    // place.
                    ExtractZipFile(oldFile, folder);
                    ReadBack(fileObj, adminKey,
                             [&](const TKey256& key) { LoadPassFileFromFile(dbFile, key); });
                    break;
                default:
                    throw Exception(data.Texts().Text("IDS_279"));
            }
            // Reached only after a successful read-back; every failure above jumps past it.
            fs::remove(oldFile);
        }
        if (!FileExists(dbFile)) {
            RaiseOSError(kErrFileNotFound);
        }
        // The extension changes only when the database is known to be in its folder.
        // SynchronizeOnDisk notices the rename by comparing names.
        if (const std::string name = ChangeFileExt(fileObj.Name(), kDatabaseObjectExt);
            name != fileObj.Name()) {
            fileObj.SetName(name);
        }
        // Filled completely before it is handed over, so a failure while reading leaves the object
        // with its previous file information.
        auto info = std::make_shared<TCurFile>();
        info->FileType = GetFileType(dbFile);
        info->GetInfoFromFile(dbFile);
        info->LocalFileName = dbFile.string();
        info->Key = fileObj.Key();
        fileObj.SetFileInfo(std::move(info));
    } catch (const std::exception& e) {
        LogCannotOpen(data, fileObj.Name(), e.what());
    }
}

void SynchronizeOnDisk(TServerData& data, const fs::path& directory) noexcept {
    try {
        LogStorage(data, FormatText(data.Texts().Text("IDS_140"), {directory.string()}),
                   EventType::Information);
        std::vector<fs::directory_entry> entries;
        std::error_code error;
        // An error ends the listing quietly, and the scan goes on with the entries found so far.
        for (fs::directory_iterator it(directory, error), end; !error && it != end;
             it.increment(error)) {
            entries.push_back(*it);
        }
        // What the scan found goes into the settings journal: a kill must
        // not lose a database it added, which permissions may be given on
        // at once. It stays in memory when the disk refuses it, as a scan
        // finds the same again.
        SettingsChanges changes;
        // An empty or unreadable folder skips the whole block; otherwise every known database
        // would be logged as one that cannot be opened.
        if (!entries.empty()) {
            const auto storage = data.Storage();
            const std::unique_lock lock(*storage);
            // Before any folder is taken for a database of its own.
            data.Databases().FinishStagedDatabases();
            TCRVFileObjects& files = storage->FileObjects();
            // Testing before decrementing lets the unsigned index run from Count() - 1 down to 0
            // and skips an empty list.
            for (std::size_t i = files.Count(); i-- > 0;) {
                const auto fileObj = files.Item(i);
                const std::string name = fileObj->Name();
                try {
                    // The migration itself never raises; the handler is for building the two
                    // paths, so that one bad name does not stop the others.
                    MigrateDatabaseFolder(data, *fileObj,
                                          DatabaseFolder(directory, fileObj->Name()),
                                          SingleDatabaseFile(directory, fileObj->Name()));
                } catch (const std::exception& e) {
                    LogCannotOpen(data, fileObj->Name(), e.what());
                }
                // Only a changed name has to be kept; refreshed file information alone is not
                // recorded.
                if (fileObj->Name() != name) {
                    changes.Keeping(SettingsChanges::Kind::Database, fileObj->ID());
                }
            }
            ScanEntries(data, *storage, directory, entries, changes);
        }
        data.MakeChangesDurable(changes);
        LogStorage(data, data.Texts().Text("IDS_151"), EventType::Information);
    } catch (const std::exception& e) {
        LogStorage(data, e.what(), EventType::Error);
    }
}

}  // namespace cv
