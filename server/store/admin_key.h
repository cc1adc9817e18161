#pragma once
// Re-keying the databases that use the administrator key after the built-in
// administrator's password changed, and finishing at start a re-key that a
// crash interrupted.
//
// Each database's key lives in "Data/crv_srv.cfg" (the object's Key), so a
// folder under the new key is only final once that file holds the new key.
// The re-keyed folders therefore keep their originals (TFolderReencryption)
// until the server data file has been saved; a failed save puts every one of
// them back under its old key. After a crash, RecoverInterruptedKeyChanges
// keeps the new files of a folder only when the saved key opens them, else
// puts the originals back, so every database opens with the key the server
// data file holds for it.

#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/passfile/reencrypt_folder.h"
#include "platform/secure.h"

namespace cv {

struct AuditEvent;
class TextStore;
class TCRVFileObject;
class TCRVServerSettingsStorage;
class TServerData;

// What the re-key needs of the server.
class AdminKeyChangeServices {
  public:
    virtual TCRVServerSettingsStorage& Settings() = 0;
    virtual const TextStore& Texts() const = 0;
    // Loads the database when it is not loaded and fills its FileInfo;
    // raises on failure (OpenFileObject).
    virtual void OpenFileObject(TCRVFileObject& object) = 0;
    // The database folder of an object; used when its FileInfo names no file.
    virtual std::filesystem::path DatabaseFolder(const TCRVFileObject& object) const = 0;
    // Writes "Data/crv_srv.cfg" whether or not anything else changed; raises
    // on failure. It runs while the storage lock is held exclusively and the
    // locks of the re-keyed database objects are held, so it must take
    // neither (TServerData::SaveSettingsLocked).
    virtual void SaveServerData() = 0;
    // Writes one audit line (SysLog); never raises.
    virtual void Audit(const AuditEvent& event) noexcept = 0;
    // The re-keyed database file (its bytes, under the key given) is about
    // to take the old one's place: the database's journal names it
    // (TDatabaseStorage::NameRekeyedFile); raises, and the file must then
    // not take the place.
    virtual void Rekeying(const TCRVFileObject& object, const std::string& fileName,
                          std::span<const std::uint8_t> fileBytes, const TKey256& key) = 0;
    // The folder is final under its new key: its files go to the mirror
    // list (TDatabaseStorage::ListRekeyedFiles); never raises.
    virtual void Rekeyed(TCRVFileObject& object, const TFolderReencryption& change) noexcept = 0;
    // Held for the whole run (FSavingFiles), so that the periodic save of the
    // databases, which only tries it, skips meanwhile.
    virtual std::mutex& SavingFiles() = 0;

  protected:
    ~AdminKeyChangeServices() = default;
};

// Re-keys every database object of KeyType 0 to newKey (AES-CBC, kdfLMD):
// its documents and its database file, written from the loaded database. The
// old key is not used: each database moves from the key in its FileInfo. A
// database that fails keeps its old key (in memory and on disk) and its
// Modified flag, and the others go on. Raises Exception with the text of the
// first failure once every database has been tried and audited; the caller
// reports it (the databases that moved stay moved).
// The databases are loaded first; the re-key and the save of the server data
// then run under the storage lock held exclusively, taken before the objects'
// locks as every request takes them, so no request waits inside it for a
// database meanwhile.
void ChangeAdminPassword(AdminKeyChangeServices& services, std::string_view userName,
                         std::string_view userAddress, const TKey256& oldKey,
                         const TKey256& newKey);

// The same with the server's own data layer: its databases, audit log and
// server data file.
void ChangeAdminPassword(TServerData& data, std::string_view userName, std::string_view userAddress,
                         const TKey256& oldKey, const TKey256& newKey);

struct TKeyChangeRecovery {
    std::filesystem::path folder;
    TReencryptRecovery result = TReencryptRecovery::Discarded;
    // Empty unless the recovery of this folder failed (it is tried again at
    // the next start).
    std::string error;
};

// Run at start after the server data file is loaded and before any database
// is opened or the storage folder is scanned. For every database folder of
// the storage folder with an unfinished re-key: the new files stay when the
// database file opens with its object's Key (or the administrator key, as on
// open); else the originals go back. Never raises; each folder's outcome is
// returned for the event log.
std::vector<TKeyChangeRecovery> RecoverInterruptedKeyChanges(
    const std::filesystem::path& storageFolder, const TCRVServerSettingsStorage& settings,
    const std::function<std::filesystem::path(const TCRVFileObject&)>& databaseFolder);

}  // namespace cv
