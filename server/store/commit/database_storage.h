#pragma once
// The hosted password databases on disk: each in a folder of its own in the
// storage folder ("<name>.dbp/_database.crvf" and one file per document),
// loaded on first use and kept in memory under the database object's lock,
// written back safely (temporary file, flush, rename) when changed.
//
// Saving all databases stops the server after the sixth failed save in a row
// of one database, or when the storage folder cannot be written: running on
// without being able to persist changes would lose them silently.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/model/file_objects.h"
#include "common/passfile/passfile.h"
#include "platform/secure.h"
#include "platform/stream.h"
#include "server/store/server_data_events.h"

namespace cv {

class DatabaseChanges;
class DatabaseJournal;
class SettingsChanges;
class TFolderReencryption;
class EJournalDamaged;
class TServerData;
class TCRVUserObject;
class TCVContext;

// The alert kinds the store raises (numbered as the alert types).
inline constexpr std::int32_t kAlertFileDeleted = 5;
inline constexpr std::int32_t kAlertDBSizeChanges = 30;

// Raises an alert without a user or entry: kind, message, the database, the
// parameter text and whether the caller holds the settings storage's lock.

class TDatabaseStorage {
  public:
    TDatabaseStorage(TServerData& data, TServerDataEvents& events);
    ~TDatabaseStorage();
    TDatabaseStorage(const TDatabaseStorage&) = delete;
    TDatabaseStorage& operator=(const TDatabaseStorage&) = delete;

    // Loads the database when it is not loaded (migrating an old single zip
    // file into its folder first), then runs the expiring-entries check and
    // prunes stale permissions. A database that does not open with its own
    // key but with the administrator key takes that key. Raises on failure
    // (audit event 203); a database that was loaded stays loaded. The caller
    // holds the settings storage's lock, shared or exclusive.
    void OpenFileObject(TCRVFileObject& fileObj);
    // Removes permissions of unknown users and groups, permissions expired
    // more than a day ago and per-entry rights lines of missing entries.
    void PruneAccessRights(TCRVFileObject& fileObj);
    // Writes the loaded database safely and whole, then starts its journal
    // anew (a fold), reports it to the mirror list, measures the folder and
    // raises the size-change alert. While the journal holds every change
    // (and unless asked for memory), the new file is built from the file and
    // the journal's records, and the database is locked only for a mark;
    // otherwise it is locked while it is written into memory. Changes made
    // meanwhile go on into the journal. Raises on failure; the file on disk
    // then is unchanged.
    // The caller holds SavingFiles(), so that no other write of the file
    // (another fold, a re-key) comes between the snapshot and the journal's
    // new start.
    void SaveFileObject(TCRVFileObject& fileObj, bool fromMemory = false);
    // Numbers a change of the loaded database (TCRVFileObject::NoteChange)
    // and queues its record in the database's journal: the items it names
    // as the database holds them now. A change beyond items, or one whose
    // record cannot be made, is held by the next full write instead. The
    // caller holds the database object's lock, right after the change.
    std::uint64_t NoteChange(TCRVFileObject& fileObj, const DatabaseChanges& changes);
    // Makes the change numbered `change` durable before it is answered:
    // returns once its record is synced in the journal (requests changing
    // the database at once share one sync), or, for a change without a
    // record, once a full write holds it. When the write fails, every change
    // not yet durable is dropped from memory (the database is loaded again
    // from its file and journal, which hold only what was durable), changes
    // are refused until a save succeeds, and this raises with the cause,
    // without the server's paths. Nothing on a mirror. The caller holds no
    // lock.
    void MakeChangeDurable(TCRVFileObject& fileObj, std::uint64_t change);
    // Saves every changed loaded database (never on a mirror); stops the
    // server after repeated failure. The auto-save leaves a database whose
    // journal holds every change to its journal until the journal is as
    // large as the file: a whole write for holding records would cost each
    // change as much as the database is large. A push (to a mirror, into a
    // backup) folds every journal that holds records; a stop writes every
    // changed database from memory, which holds its own state too (the
    // date of the last expiry check, say).
    enum class SaveRound { AutoSave, Push, Stop };
    void SaveFileObjects(SaveRound round = SaveRound::Push);
    // Folds the database's journal into its file on the folds' own thread,
    // so that the change that found the journal full is answered at once.
    void RequestFold(TCRVFileObject& fileObj);
    // Ends the folds' thread after the fold under way; a fold asked for
    // later runs on the caller's thread of the next whole write instead.
    void StopFolds() noexcept;
    // Makes the database folder and, when it has none, an empty database.
    void CreateEmptyDatabase(TCRVFileObject& fileObj);
    // Adds, removes and renames databases so that a kill at any moment
    // leaves each whole, or not there: the folder is staged, the change of
    // the object is committed with the record of the request's changes so
    // far (`changes`; a record of its own when none is given), and only then
    // the folder takes its place or goes. The request's record is settled
    // by that commit. Each raises, with everything the record named taken
    // back, when a step up to the commit fails. The caller holds the
    // settings storage's lock exclusively.
    //
    // Adding: the writer fills the staged folder.
    void AddDatabase(const std::shared_ptr<TCRVFileObject>& fileObj,
                     const std::function<void(const std::filesystem::path& folder)>& writer,
                     SettingsChanges* changes = nullptr);
    // Removing: returns the error number of the files' removal (0: all
    // gone), which changes nothing: the database is deleted either way.
    int RemoveDatabase(TCRVFileObject& fileObj, SettingsChanges* changes = nullptr);
    // Renaming: the folder is set aside under the database's identifier and
    // takes the new name after the commit; the mirror list and the loaded
    // file follow. The caller also holds the database's monitor; the new
    // name is checked and free.
    void RenameDatabase(TCRVFileObject& fileObj, const std::string& newName,
                        SettingsChanges* changes = nullptr);
    // Settles what a kill left in the staging folder: a staged folder whose
    // database the settings list without its folder takes its place (an
    // addition that reached the settings, or a removal that did not; a
    // renamed one under the name the settings hold); any other is removed,
    // but a renamed database's folder is only ever put in place. Each is
    // reported to the event log. The caller holds the settings storage's
    // lock exclusively; nothing else may be adding, removing or renaming a
    // database.
    void FinishStagedDatabases() noexcept;
    // Creates (or takes over) the user's private database when the settings
    // ask for it; null when they do not. The account and the database are
    // committed with the request's record (`changes`, which names the
    // account before it was added; a record of their own when none is
    // given), so a refused one takes both back. The caller holds the
    // settings storage's lock exclusively.
    std::shared_ptr<TCRVFileObject> CreatePrivateDB(TCRVUserObject& user,
                                                    SettingsChanges* changes = nullptr);
    // Deletes the user's private database when the settings ask for it,
    // committed with the request's record when one is given (the account's
    // removal with it). Failures are audited; with a request's record they
    // raise too (the request is refused and its record taken back),
    // without one never. The caller holds the settings storage's lock
    // exclusively.
    void DeletePrivateDB(TCRVUserObject& user, SettingsChanges* changes = nullptr);
    // The database prepared for the user and written without encryption, for
    // sending. The caller holds the settings storage's lock (shared).
    std::unique_ptr<MemoryStream> GetPasswordFile(const TCRVUserObject& user,
                                                  std::uint32_t clientType,
                                                  TCRVFileObject& fileObj);
    // The same for the account signed in on the connection; refused (error
    // 5) without one.
    std::unique_ptr<MemoryStream> GetPasswordFile(TCVContext& context, TCRVFileObject& fileObj);

    // Frees the loaded databases that have no unsaved changes.
    void ReleaseDatabases();

    // A key change's file (its bytes, under the new key) is about to take
    // the database file's place: the journal names it, synced, so that a
    // kill before the journal starts anew on it leaves a journal that
    // continues it. A journal on the disk that was never opened here is
    // named too. Raises; the file must then not take the old one's place.
    void NameRekeyedFile(const TCRVFileObject& fileObj, const std::string& fileName,
                         std::span<const std::uint8_t> fileBytes, const TKey256& key);

    // Reports the files a key change rewrote (every document and the
    // database file) to the mirror list, so the next push sends the folder
    // under its new key. Never raises: the key change is done either way,
    // and a failure goes to the event log.
    // The database's journal starts anew on the re-keyed file and key.
    void ListRekeyedFiles(TCRVFileObject& fileObj, const TFolderReencryption& change) noexcept;

    // Held by every write of a whole database file: the periodic save, the
    // folds and re-keying (FSavingFiles); the periodic save only tries it and
    // skips a round while a re-key runs.
    std::mutex& SavingFiles() noexcept { return savingFiles_; }

  private:
    void LoadLocked(TCRVFileObject& fileObj);
    // SaveFileObject's fold from the file and its journal's records, with
    // no lock held while the database is read, applied and written.
    // Returns the number of the last change the new file holds.
    std::uint64_t FoldFromRecords(TCRVFileObject& fileObj, DatabaseJournal& journal,
                                  const std::string& fileName, const TKey256& key);
    // SaveFileObject's write from memory: a snapshot under the shared hold,
    // written outside it. Returns the number of the last change it holds.
    std::uint64_t WriteFromMemory(TCRVFileObject& fileObj, TPassFile* db,
                                  const std::shared_ptr<DatabaseJournal>& journal,
                                  bool freshJournal, const std::string& fileName,
                                  const TKey256& key);
    void FoldLoop() noexcept;
    // The journal of a loaded database; null for none (a mirror keeps none).
    std::shared_ptr<DatabaseJournal> JournalOf(const TCRVFileObject& fileObj);
    void SetJournal(const TCRVFileObject& fileObj, std::shared_ptr<DatabaseJournal> journal);
    // A full write for the changes without a record.
    void SaveForChange(TCRVFileObject& fileObj, std::uint64_t change);
    // Drops what was not durable after a failed write and raises its cause.
    [[noreturn]] void DropUndurable(TCRVFileObject& fileObj, std::uint64_t change,
                                    const std::exception& e);
    // FinishStagedDatabases for the folder of an interrupted rename.
    void FinishStagedRename(const std::filesystem::path& staged) noexcept;
    // A committed change whose folder did not follow, taken back in memory
    // and in the journal as far as it goes.
    void TakeBackCommitted(const SettingsChanges& committed) noexcept;
    void ListFolder(const std::filesystem::path& folder);
    // The audit's reason for a database whose journal cannot be used, with
    // a copy of the journal kept aside.
    std::string JournalDamageText(const std::filesystem::path& journal,
                                  const std::filesystem::path& file,
                                  const EJournalDamaged& damage) const;
    void AuditOpenFailure(const TCRVFileObject& fileObj, const std::string& reason);
    void ReportSizeChange(TCRVFileObject& fileObj, std::int64_t oldSize, std::int64_t newSize);

    TServerData& data_;
    TServerDataEvents& events_;
    std::mutex savingFiles_;
    std::mutex journalsMutex_;
    std::map<const TCRVFileObject*, std::shared_ptr<DatabaseJournal>> journals_;
    // The folds' thread and the databases it is asked to fold.
    std::mutex foldsMutex_;
    std::condition_variable foldsWake_;
    std::vector<std::weak_ptr<TCRVFileObject>> foldsWanted_;
    bool foldsStop_ = false;
    std::thread folds_;
};

// A journal this large is folded into its database's file by the change
// that makes it so.
inline constexpr std::uint64_t kDatabaseJournalFoldSize = 8u << 20;

// Where database folders wait while they are added or removed: hidden, so
// that neither the storage scan nor the mirror list takes them for databases.
inline constexpr std::string_view kStagingFolderName = ".staged";
// The extension of a renamed database's folder while it is set aside, named
// by the database's identifier, which the rename does not change.
inline constexpr std::string_view kRenamingFolderExt = ".renaming";

// The database written encrypted with the key at the stream's position.
void SavePassFileToStream(Stream& stream, TPassFile& passFile, const TKey256& key);
// The same as a file, written safely (mode 0600).
void SavePassFileToFile(const std::filesystem::path& fileName, const TKey256& key,
                        TPassFile& passFile);
// A new, empty database for the object (its description, key and the
// default categories), written safely.
void WriteEmptyDatabase(const std::filesystem::path& dbFile, const TCRVFileObject& fileObj);
// The database as the entry "_database.crvf" of a zip container; a file that
// is not a zip container is replaced by a new one.
void SavePassFileToZip(const std::filesystem::path& zipFile, const TKey256& key,
                       TPassFile& passFile);

// False when the target is the entry's own collection or lies inside the
// entry (a folder cannot move into itself or below itself).
bool CanMoveTo(const TInfo2Item& item, const TInfo2Items& target) noexcept;

}  // namespace cv
