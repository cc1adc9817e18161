/*
 * Moves the databases that use the administrator's key (key type 0) to a new key, and settles such
 * moves that were interrupted. ChangeAdminPassword holds the file-saving mutex throughout, lists
 * and opens the databases under the shared storage lock, and re-keys them under the exclusive one.
 * Each re-keyed database waits in pending_, still locked and able to go back, until the server
 * data file is saved; then the originals are dropped, or all return to the old key if saving
 * fails. RecoverInterruptedKeyChanges settles leftover folders by testing which keys open a
 * database file.
 */
#include "server/store/admin_key.h"

#include <exception>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/curfile.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/passfile/zip_container.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "server/core/audit_log.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/store/server_data.h"
#include "server/store/store_paths.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kEventUserChange = 608;
constexpr std::uint16_t kEventDatabaseSaved = 605;

// One database moved to the new key on disk, waiting for the server data file.
struct PendingDatabase {
    // The member order matters: destruction runs in reverse, so the change goes first, then the
    // lock, and only then the reference to the object that the lock belongs to.
    std::shared_ptr<TCRVFileObject> object;
    std::unique_lock<TCRVItem> lock;
    std::unique_ptr<TFolderReencryption> change;
    std::string path;
    TKey256 oldKey;
    TEncryptionType oldFileType = etAES_ECB;
    TEncryptionType oldDataType = etAES_ECB;
    TKDFType oldKdf = kdfLMD;

    // Back to the old key in memory; the files are put back by the caller.
    void RestoreKey() {
        // Undoes what Rekey set in memory: the key in both places, both encryption types and the
        // key derivation. The lock in this struct must still be held.
        object->SetKey(oldKey);
        TCurFile& info = *object->FileInfo();
        info.Key = oldKey;
        info.EncType = oldFileType;
        object->FileData()->EncType = oldDataType;
        object->FileData()->KDFType = oldKdf;
    }
};

// The calls must come in the order TakeDatabases, OpenDatabases, Run. The failure of a single
// database does not throw out of them; it is audited and the first text is kept for the caller.
class AdminKeyChange {
  public:
    AdminKeyChange(AdminKeyChangeServices& services, std::string_view userName,
                   std::string_view userAddress, const TKey256& newKey)
        : services_(services), user_(userName), address_(userAddress) {
        // Describes the target for every database: each TFolderReencryption is built from it, and
        // Rekey takes the new key from it.
        newFile_.Key = newKey;
        newFile_.EncType = etAES_CBC;
        newFile_.KDFType = kdfLMD;
    }

    // Loading (and the expiry check of the entries) needs the storage lock
    // only shared, so it comes before the exclusive lock of Run.
    void OpenDatabases() {
        const std::shared_lock guard(services_.Settings());
        for (auto it = databases_.rbegin(); it != databases_.rend(); ++it) {
            // Other key types have a key of their own and do not follow the administrator's. A
            // database that cannot be opened is reported and left out of opened_, so Run does not
            // touch it and the rest go on.
            if ((*it)->KeyType() != 0) {
                continue;
            }
            try {
                services_.OpenFileObject(**it);
                opened_.push_back(*it);
            } catch (const std::exception& e) {
                Fail(1, Text("IDS_265", {PathOf(**it)}) + " " + e.what());
            }
        }
    }

    // The caller holds the storage lock exclusively.
    void Run() {
        for (const auto& object : opened_) {
            // A key change of the database may have come first.
            if (object->KeyType() == 0) {
                Rekey(object);
            }
        }
        // If no database was moved, no new key has to become final and the server data file is not
        // written here.
        if (!pending_.empty()) {
            Finish();
        }
    }

    void TakeDatabases() {
        TCRVServerSettingsStorage& settings = services_.Settings();
        const std::shared_lock guard(settings);
        const TCRVFileObjects& objects = settings.FileObjects();
        for (std::size_t i = 0; i < objects.Count(); ++i) {
            // Shared pointers keep the objects alive between the separate locks of the later
            // steps.
            databases_.push_back(objects.Item(i));
        }
        // opened_ holds at most as many objects as databases_, and Run adds at most one entry for
        // each, so the push_back in Rekey never has to allocate. That matters because it comes
        // after Apply has put the new files in place.
        pending_.reserve(databases_.size());
    }

    void Audit(int facility, int severity, std::uint16_t eventId, std::string_view reason) const {
        AuditEvent event;
        event.user = user_;
        event.address = address_;
        event.facility = facility;
        event.severity = severity;
        event.eventId = eventId;
        event.reason = reason;
        services_.Audit(event);
    }

    std::string Text(std::string_view key, std::initializer_list<std::string_view> args) const {
        return FormatText(services_.Texts().Text(key), args);
    }

    const std::optional<std::string>& FirstFailure() const noexcept { return firstFailure_; }

  private:
    void Fail(int facility, std::string text) {
        Audit(facility, 3, kEventDatabaseSaved, text);
        // All failures are audited, but only the first text is kept; ChangeAdminPassword raises it
        // at the end.
        if (!firstFailure_) {
            firstFailure_ = std::move(text);
        }
    }

    std::string PathOf(const TCRVFileObject& object) const {
        const auto& info = object.FileInfo();
        // A recorded file name wins. Without one the path is the default name in the database's
        // folder, which Rekey then records as LocalFileName.
        if (info && !info->LocalFileName.empty()) {
            return info->LocalFileName;
        }
        return (services_.DatabaseFolder(object) / std::string(kDatabaseEntryName)).string();
    }

    // Takes one database to the new key: prepare the documents, write the database under the new
    // key, name it in the journal, swap the files, and only then change the keys in memory. A
    // failure on the way is reported through Fail and ends this database only, so Run goes on with
    // the next.
    void Rekey(const std::shared_ptr<TCRVFileObject>& object) {
        std::string path = PathOf(*object);
        try {
            Audit(4, 6, kEventDatabaseSaved, Text("IDS_262", {path}));

            // Declared before change, so on an early exit the re-encryption is dropped while the
            // object is still locked. On success the lock moves into pending_ and is held until
            // the server data file is written or the move undone.
            std::unique_lock<TCRVItem> lock(*object);
            TPassFile* data = object->FileData();
            if (data == nullptr || !object->FileInfo()) {
                throw Exception("The database \"" + object->Name() + "\" is not loaded.");
            }
            TCurFile& info = *object->FileInfo();
            if (info.LocalFileName.empty()) {
                info.LocalFileName = path;
            }
            auto change = std::make_unique<TFolderReencryption>(info, newFile_);
            try {
                change->PrepareDocuments();
            } catch (const std::exception& e) {
                Fail(4, Text("IDS_289", {path, e.what()}));
                return;  // the work folder goes with the change
            }

            // Takes the old values before the next lines overwrite them; the handlers below and
            // RestoreKey put them back from here.
            PendingDatabase pending{object,        std::unique_lock<TCRVItem>(),
                                    nullptr,       path,
                                    object->Key(), info.EncType,
                                    data->EncType, data->KDFType};
            data->EncType = etAES_CBC;
            data->KDFType = kdfLMD;
            // The state prepared for one user must never reach the disk.
            data->AccessPolicy = false;
            data->AccessInclude.clear();
            data->AccessPermissions().Clear();
            data->AccessAllow.clear();
            data->AccessDeny.clear();
            MemoryStream rekeyed;
            try {
                data->SaveToStream(rekeyed, true, newFile_.Key);
                change->PrepareDatabase(rekeyed.Bytes());
            } catch (const std::exception&) {
                // Only the types need undoing, as the key in memory is still the old one. The
                // outer handler reports the rethrown failure.
                data->EncType = pending.oldDataType;
                data->KDFType = pending.oldKdf;
                throw;
            }
            try {
                // Named in the journal before it takes the old file's place.
                services_.Rekeying(*object, info.LocalFileName, rekeyed.Bytes(), newFile_.Key);
                change->Apply();
            } catch (const std::exception& e) {
                data->EncType = pending.oldDataType;
                data->KDFType = pending.oldKdf;
                std::string text = Text("IDS_289", {path, e.what()});
                change.reset();  // the originals go back before the failure is told
                Fail(4, std::move(text));
                return;
            }
            pending.lock = std::move(lock);
            pending.change = std::move(change);
            pending_.push_back(std::move(pending));  // reserved: cannot fail
            // The keys change in memory only after the files are swapped and the entry is stored,
            // so every earlier exit leaves the object with its old key.
            object->SetKey(newFile_.Key);
            info.Key = newFile_.Key;
            info.EncType = etAES_CBC;
        } catch (const std::exception& e) {
            Fail(1, Text("IDS_265", {path}) + " " + e.what());
        }
    }

    // The new keys become final with the server data file; until it is
    // written every re-keyed folder can still go back.
    void Finish() {
        try {
            services_.SaveServerData();
        } catch (const std::exception& e) {
            const std::string reason = e.what();
            // The new keys did not become final, so every moved database goes back and not just
            // one. A failed Rollback is added to that database's text and the loop goes on.
            for (PendingDatabase& pending : pending_) {
                std::string text = Text("IDS_265", {pending.path}) + " " + reason;
                try {
                    pending.change->Rollback();
                } catch (const std::exception& undo) {
                    // The recovery at the next start puts the rest back.
                    text += std::string(" ") + undo.what();
                }
                pending.RestoreKey();
                Fail(1, std::move(text));
            }
            // Releases the object locks, and not earlier, because RestoreKey writes to the
            // objects.
            pending_.clear();
            return;
        }
        for (PendingDatabase& pending : pending_) {
            try {
                // From here on there is no way back, since the saved server data already goes with
                // the new keys; a failed Commit therefore does not stop the steps that follow.
                pending.change->Commit();
            } catch (const std::exception&) {
                // Only the originals are left over; the next start removes them.
            }
            pending.object->SetFileModified(false);
            // The change is still read after its Commit, which is why the entries are cleared only
            // after the loop.
            services_.Rekeyed(*pending.object, *pending.change);
            Audit(4, 6, kEventDatabaseSaved, Text("IDS_288", {pending.path}));
        }
        pending_.clear();
    }

    AdminKeyChangeServices& services_;
    const std::string user_;
    const std::string address_;
    TCurFile newFile_;
    std::vector<std::shared_ptr<TCRVFileObject>> databases_;
    std::vector<std::shared_ptr<TCRVFileObject>> opened_;
    std::vector<PendingDatabase> pending_;
    std::optional<std::string> firstFailure_;
};

// Decides by loading the file: any exception, whether from a wrong key or a missing or damaged
// file, counts as not opening.
bool OpensWith(const fs::path& databaseFile, const TKey256& key) {
    try {
        LoadPassFileFromFile(databaseFile, key);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Compares the path texts only and does not resolve links. For db/./a/ lexically_normal gives
// db/a/, whose file name is empty, so the parent path db/a is taken and equals the same folder
// written without the final slash.
bool SameFolder(const fs::path& a, const fs::path& b) {
    const auto normal = [](const fs::path& path) {
        fs::path result = path.lexically_normal();
        if (result.filename().empty()) {
            result = result.parent_path();
        }
        return result;
    };
    return normal(a) == normal(b);
}

}  // namespace

// The old key is not needed, because each database object still holds its current key, and Rekey
// saves that for the way back.
void ChangeAdminPassword(AdminKeyChangeServices& services, std::string_view userName,
                         std::string_view userAddress, const TKey256& /*oldKey*/,
                         const TKey256& newKey) {
    // Held for the whole change and taken before the storage lock; code that needs both must keep
    // this order to avoid a deadlock.
    const std::lock_guard saving(services.SavingFiles());
    AdminKeyChange change(services, userName, userAddress, newKey);
    change.Audit(4, 6, kEventUserChange, change.Text("IDS_261", {}));
    try {
        change.TakeDatabases();
        change.OpenDatabases();
        // Taken only after OpenDatabases has released its shared lock. Another thread can get in
        // between the two, which is why Run checks the key type again.
        const std::unique_lock storage(services.Settings());
        change.Run();
    } catch (...) {
        // The closing entry is written on both ways out, so the opening one always has its
        // counterpart. The storage lock is already released here, as it belongs to the try block.
        change.Audit(4, 6, kEventUserChange, change.Text("IDS_266", {}));
        throw;
    }
    change.Audit(4, 6, kEventUserChange, change.Text("IDS_266", {}));
    // Single failures do not undo the rest: if one of three databases fails and the server data is
    // saved, the other two keep the new key and the caller still gets an exception with the text
    // of that failure.
    if (change.FirstFailure()) {
        throw Exception(*change.FirstFailure());
    }
}

namespace {

// The re-key over the server's own data layer.
class ServerDataKeyChange final : public AdminKeyChangeServices {
  public:
    ServerDataKeyChange(TServerData& data, TCRVServerSettingsStorage& settings)
        : data_(data), settings_(settings) {}

    TCRVServerSettingsStorage& Settings() override { return settings_; }
    const TextStore& Texts() const override { return data_.Texts(); }
    void OpenFileObject(TCRVFileObject& object) override {
        data_.Databases().OpenFileObject(object);
    }
    fs::path DatabaseFolder(const TCRVFileObject& object) const override {
        return cv::DatabaseFolder(data_.StorageDir(), object.Name());
    }
    // Finish calls this while the storage lock is held exclusively, so nothing on this path may
    // take that lock again.
    void SaveServerData() override { data_.SaveSettingsLocked(); }
    void Audit(const AuditEvent& event) noexcept override { data_.Audit().SysLog(event); }
    void Rekeying(const TCRVFileObject& object, const std::string& fileName,
                  std::span<const std::uint8_t> fileBytes, const TKey256& key) override {
        data_.Databases().NameRekeyedFile(object, fileName, fileBytes, key);
    }
    void Rekeyed(TCRVFileObject& object, const TFolderReencryption& change) noexcept override {
        data_.Databases().ListRekeyedFiles(object, change);
    }
    std::mutex& SavingFiles() override { return data_.Databases().SavingFiles(); }

  private:
    TServerData& data_;
    TCRVServerSettingsStorage& settings_;
};

}  // namespace

void ChangeAdminPassword(TServerData& data, std::string_view userName, std::string_view userAddress,
                         const TKey256& oldKey, const TKey256& newKey) {
    // Held in a local for the whole call, because services keeps only a reference to what it
    // points at.
    const auto storage = data.Storage();
    ServerDataKeyChange services(data, *storage);
    ChangeAdminPassword(services, userName, userAddress, oldKey, newKey);
}

// Gives one result for each folder found. If the search itself fails, the only result names the
// storage folder and carries the error. The settings are read without a lock, so nothing may
// change them during the call.
std::vector<TKeyChangeRecovery> RecoverInterruptedKeyChanges(
    const fs::path& storageFolder, const TCRVServerSettingsStorage& settings,
    const std::function<fs::path(const TCRVFileObject&)>& databaseFolder) {
    std::vector<TKeyChangeRecovery> results;
    std::vector<fs::path> folders;
    try {
        folders = FindInterruptedReencryptions(storageFolder);
    } catch (const std::exception& e) {
        results.push_back({storageFolder, TReencryptRecovery::Discarded, e.what()});
        return results;
    }
    for (const fs::path& folder : folders) {
        // Discarded is just the starting value. It also remains when recovery throws, so error has
        // to be looked at before result.
        TKeyChangeRecovery outcome{folder, TReencryptRecovery::Discarded, {}};
        try {
            std::shared_ptr<TCRVFileObject> owner;
            const TCRVFileObjects& objects = settings.FileObjects();
            for (std::size_t i = 0; i < objects.Count() && !owner; ++i) {
                // The first database whose folder matches is taken as the owner and ends the loop.
                if (SameFolder(databaseFolder(objects[i]), folder)) {
                    owner = objects.Item(i);
                }
            }
            // A database of its own key is only ever moved to the
            // administrator key by its key change; until the server data
            // names the new key, the move is not done and goes back.
            outcome.result = RecoverFolderReencryption(folder, [&](const fs::path& file) {
                // Without an owner the answer is no for every file. With one, its own key is tried
                // first, and the administrator key only for key type 0.
                return owner && (OpensWith(file, owner->Key()) ||
                                 (owner->KeyType() == 0 && OpensWith(file, settings.AdminKey())));
            });
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        results.push_back(std::move(outcome));
    }
    return results;
}

}  // namespace cv
