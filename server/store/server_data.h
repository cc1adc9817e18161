#pragma once
// The server's data files in "Data/" beside the program: the settings storage
// ("crv_srv.cfg"), the certificate store ("certs.cfg"), the shared links
// ("shared_links.cfg"), the mirror list ("sync_srv.cfg") and the client policy
// ("default.localpolicy"); and, through TDatabaseStorage, the databases.
//
// Each of these objects is shared: a reload builds a new one and swaps it in,
// and the old one is freed when its last holder lets go, so a connection that
// is reading the settings never sees them half-replaced.
//
// Loads and saves never raise; failures go to the event log. The exception is
// a settings file that cannot be read whole: LoadInfo raises ESettingsUnusable
// and nothing read from it is ever served, saved or pushed.
//
// A save that fails (a full disk, a read-only folder) is reported once; the
// server keeps serving and refuses every change, with the cause, until a
// save succeeds.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "platform/exceptions.h"
#include "server/store/commit/database_storage.h"
#include "server/store/commit/fold_records.h"
#include "server/store/commit/store_journal.h"

namespace cv {

class AuditLog;
class ServerLog;
class TextStore;
class SettingsChanges;
class TCRVServerSettingsStorage;
class TCertStorageContainer;
class TSharedLinkContainer;
class TSyncFileContainer;
class TPolicyContainer;
struct TServerSettings;

// The settings file cannot be read whole: the message names the file, the
// copy of it kept aside and the newest backup to restore.
class ESettingsUnusable : public Exception {
  public:
    explicit ESettingsUnusable(const std::string& message) : Exception(message) {}
};

class TServerData {
  public:
    // Everything given must outlive the object. Starts with empty objects:
    // a settings storage without accounts, an empty certificate store, no
    // shared links, an empty mirror list and an inactive client policy.
    TServerData(const std::filesystem::path& programFolder, TServerSettings& settings,
                ServerLog& log, const TextStore& texts, AuditLog& audit,
                TServerDataEvents& events = NoServerDataEvents());
    ~TServerData();
    TServerData(const TServerData&) = delete;
    TServerData& operator=(const TServerData&) = delete;

    // ---- The shared objects; never null.
    std::shared_ptr<TCRVServerSettingsStorage> Storage() const;
    // Swaps the storage in, also as the process-wide one.
    void SetStorage(std::shared_ptr<TCRVServerSettingsStorage> storage);
    std::shared_ptr<TCertStorageContainer> CertStore() const;
    std::shared_ptr<TSharedLinkContainer> SharedLinks() const;
    std::shared_ptr<TSyncFileContainer> SyncContainer() const;
    std::shared_ptr<TPolicyContainer> PolicyContainer() const;
    // A client policy put in force without a write (tests, the start).
    void SetPolicyContainer(std::shared_ptr<TPolicyContainer> policy);

    TDatabaseStorage& Databases() noexcept { return databases_; }

    // ---- The data files.
    // The settings storage, then the side files (certificate store, shared
    // links): a damaged side file is reported by its name, kept aside as
    // "<name>.unreadable" and replaced by an empty one. Raises
    // ESettingsUnusable when the settings file cannot be read whole; the
    // storage in use then stays as it was.
    void LoadInfo();
    void SaveInfo();
    void LoadDefaultPolicy();
    // The policy in force written again (stamped anew); false when the file
    // could not be written (the event log says why).
    bool SaveDefaultPolicy();
    // Removes the temporary files that killed saves left behind, then loads
    // the mirror list and merges the disk into it as the role needs.
    void LoadSyncContainer();
    // Writes the mirror list when it changed.
    void SaveSyncContainer();

    // The start-up loads in their order: the data files and the policy.
    // The mirror list follows once the storage folder is settled.
    void LoadAtStart();
    // What the auto-save timer runs: the side files, the settings file and
    // the databases where a change is not held by a journal (or a journal
    // has grown as large as its file), and the mirror list. A journal that
    // holds every change is not folded for holding them: the file's whole
    // write would cost each change as much as the store is large.
    void AutoSave();
    // What a stop runs: SaveFileObjects, SaveInfo, SaveSyncContainer, then
    // the unchanged databases are freed.
    void SaveAtStop();

    // Writes "crv_srv.cfg" now, changed or not, for a caller that holds the
    // storage lock exclusively: a change that must be on disk before it is
    // answered. Unlike SaveInfo it raises when the file cannot be written
    // (the data stays marked changed), so that the caller can put its change
    // back and refuse it: the exception's text is the cause, without the
    // server's paths (SaveFailureCause), fit for the reply; the event log
    // gets the whole message. Changes are refused from then until a save
    // succeeds.
    void SaveSettingsLocked();

    // Returns once "crv_srv.cfg" on disk (synced) holds every change made in
    // memory before the call, together with a changed certificate store: a
    // request that changed the settings calls it after it let go of the
    // storage lock and before it answers. Callers that arrive while a write
    // runs share the next one, so that many administrators' changes cost
    // one write. False when that write failed (the event log says why); the
    // change then stays in memory, marked for the next save, and must not be
    // answered as done. A mirror's settings are its principal's: true at
    // once. Never call it under the storage lock.
    bool MakeSettingsDurable() noexcept;
    // The journal road of a change: under the exclusive storage lock, after
    // the change, the record of what it changed joins the settings file's
    // journal; the ticket returned goes to MakeSettingsDurable(ticket) once
    // the lock is free. 0 when the journal cannot take it (no journal yet, a
    // mirror): MakeSettingsDurable(0) then writes the whole file as above.
    std::uint64_t JournalChanges(const SettingsChanges& changes);
    // MakeSettingsDurable's contract for a change queued by JournalChanges:
    // returns once its record is synced, many callers sharing one sync; a
    // journal past its size is folded into the full file afterwards, by a
    // thread of its own, while changes go on. False
    // when the record could not be written: the caller takes its change
    // back (SettingsChanges::RollBack), and changes are refused until a save
    // of the whole file succeeds.
    bool MakeSettingsDurable(std::uint64_t ticket) noexcept;
    // The commit of one request's settings change, once the storage lock is
    // free: the record of what it named joins the journal and is synced
    // (the whole file is written instead while the journal cannot take
    // records: before the first save of a file of the oldest form), with a
    // changed certificate store. A request that named nothing changed
    // nothing: true at once. False when the disk refused it: what it named
    // is then taken back from memory too.
    bool MakeChangesDurable(const SettingsChanges& changes);
    // Writes the whole settings file when the journal holds changes it
    // lacks: before a push to the mirror or a backup, which take whole
    // files only. A file that holds everything is left as it is.
    void FoldJournal() noexcept;
    // The reply to a change MakeSettingsDurable could not make durable: the
    // cause of the failed save, without the server's paths.
    std::string DurabilityFailureText() const;

    // A change of the settings under way, from before it waits for the
    // storage lock until it asks MakeSettingsDurable: a write about to begin
    // first lets the changes under way at that moment finish (for a short
    // while at most), so that one write serves them all instead of each
    // waiting for the next.
    class ChangeUnderWay {
      public:
        explicit ChangeUnderWay(TServerData& data);
        ~ChangeUnderWay();
        ChangeUnderWay(const ChangeUnderWay&) = delete;
        ChangeUnderWay& operator=(const ChangeUnderWay&) = delete;

      private:
        TServerData& data_;
        std::size_t round_;
    };

    // The settings storage has changes to write.
    void SetModified() noexcept { modified_ = true; }
    bool Modified() const noexcept { return modified_; }
    // The last save of the data failed: changes are refused until a save
    // succeeds, with RefusalCause as the reply's text.
    bool RefusesChanges() const noexcept { return refusingChanges_; }
    std::string RefusalCause() const;
    // A save of the data failed: reported once per run of failures (the whole
    // message in the event log), and changes are refused from now on.
    void RefuseChangesAfter(const std::exception& failure) noexcept;
    // A round of saves (the auto-save's, the stop's) wrote all it had to:
    // changes are taken again.
    void AcceptChanges() noexcept;
    // The last load of the settings file failed: nothing is written over it.
    bool SettingsUnusable() const noexcept { return settingsUnusable_; }
    // The last LoadInfo made the built-in administrator with the password
    // of the setting InitialAdminPassword.
    bool UsedConfiguredAdminPassword() const noexcept { return usedConfiguredAdminPassword_; }

    // Whether a save failed only for want of descriptors: then it is logged
    // (once until a save succeeds) and left to the next save, never a reason
    // to stop. SaveSucceeded ends such an episode.
    bool PostponedForDescriptors(const std::exception& failure) noexcept;
    void SaveSucceeded() noexcept { descriptorShortage_ = false; }

    // ---- What the store reads of the server.
    const std::filesystem::path& ProgramFolder() const noexcept { return programFolder_; }
    std::filesystem::path DataFolder() const { return programFolder_ / "Data"; }
    std::filesystem::path StorageDir() const;
    bool IsMirror() const noexcept;
    const TServerSettings& Settings() const noexcept { return settings_; }
    ServerLog& Log() noexcept { return log_; }
    const TextStore& Texts() const noexcept { return texts_; }
    AuditLog& Audit() noexcept { return audit_; }
    // The event-log error of the data files: the text, a blank, the message.
    void LogError(std::string_view textKey, std::string_view message) noexcept;
    void LogErrorText(std::string_view text) noexcept;

  private:
    // The roads a request's commit takes (commit/request_commit.h): only it,
    // and the databases' folder steps, write through these.
    friend class RequestCommit;
    friend class TDatabaseStorage;
    // The client policy, stamped for this server's administrator, written
    // through WriteSideFile and only then put in force: a policy the disk
    // refused is in force nowhere, and this raises as WriteSideFile does.
    void PutDefaultPolicy(const TPolicyContainer& policy);
    // The one step that writes a file a change keeps beside the settings
    // (the client policy, the server options' settings file) before the
    // change is committed or put in force. When the disk refuses it, the
    // event log names the file and the cause, and this raises with the cause
    // fit for the reply (SaveFailureCause): the caller puts nothing of its
    // change in force and takes back what it already wrote.
    void WriteSideFile(const std::filesystem::path& file, const std::function<void()>& write);
    // A mirror's settings file as the principal sent it (checked by the
    // caller), written with its digest; LoadInfo then takes it in.
    void StoreReceivedSettings(std::span<const std::uint8_t> content);
    // A mirror's list after each received object: written once enough
    // objects or time have gathered, so that receiving does not cost a write
    // of the whole list per object. The auto-save and the stop write the rest,
    // and a list that lost the last objects makes the principal send them
    // again.
    void SaveSyncContainerInBatches();
    // Returns once "shared_links.cfg" on disk (synced) holds every change of
    // the shared links made before the call (written when they changed): a
    // link's address or opening is answered only after it. False when the
    // write failed (the event log says why; changes are refused until a
    // save succeeds). Needs no storage lock, and may be called under it.
    bool MakeSharedLinksDurable() noexcept;
    // MakeChangesDurable under the exclusive storage lock, for a change
    // whose next step must not come before it is durable (a database folder put in
    // place): the record is synced before this returns, and settled. Raises
    // when the disk refused it, with the cause fit for the reply (as
    // SaveSettingsLocked), after taking back what it named. A mirror's
    // settings are its principal's: nothing is written there.
    void CommitChangesLocked(SettingsChanges& changes);

    // Writes the whole settings file. With the journal open it works from a
    // snapshot taken under the shared lock (readers go on) and writes outside
    // any lock: the journal keeps the changes answered meanwhile. Otherwise
    // under the exclusive lock.
    bool SaveSettingsFile();
    // After a save of the whole settings file: lists it for the mirror, or
    // marks the data changed so that the next save lists it.
    void ListSavedSettingsForMirror() noexcept;
    bool SaveSettingsFileLocked(TCRVServerSettingsStorage& storage);
    // Raises; false when a full write under the lock came first, which holds
    // everything the snapshot held.
    bool FoldFromSnapshot(TCRVServerSettingsStorage& storage);
    // The same built from what is durable already: the file as it is on the
    // disk and the journal's records up to a mark, read, applied and
    // written on the calling thread without the storage lock. Only while
    // the journal holds every change (no change marked the data modified).
    bool FoldFromRecords();
    // A journal past its size is folded by a thread of its own, so that the
    // change that found it so is answered at once.
    std::uint64_t FoldThreshold() const noexcept;
    void RequestFold();
    void FolderLoop() noexcept;
    // Writes the certificate store when it changed; false when that failed
    // (Modified stays set, so the next save tries again).
    bool SaveCertStore() noexcept;
    void EndSaveRound() noexcept;
    // Writes the shared links when they changed, without the expired and
    // used-up ones when asked; false when that failed.
    bool SaveSharedLinks(bool prune) noexcept;
    // The one write of a batch of MakeSettingsDurable.
    bool WriteDurableBatch() noexcept;
    // Under the exclusive storage lock; raises on failure.
    void WriteSettingsFile(TCRVServerSettingsStorage& storage);
    // Reads "crv_srv.cfg" whole, checked against its digest; raises
    // ESettingsUnusable with the message for the administrator.
    std::shared_ptr<TCRVServerSettingsStorage> LoadSettingsStorage();
    // Writes the settings that hold the administrator a made password opens,
    // then the file that names the password.
    void NameMadeAdminPassword(TCRVServerSettingsStorage& storage, const SecureString& password);
    void WriteDigestOfSettingsFile(const std::filesystem::path& file,
                                   const std::string& digest) noexcept;
    // The path of the kept copy; empty (and logged) when none could be kept.
    std::string KeepDamagedFile(const std::filesystem::path& file) noexcept;
    void ReportDamagedSideFile(const std::filesystem::path& file,
                               const std::exception& failure) noexcept;
    void RemoveSaveLeftovers() noexcept;
    void EnsureContainers();

    const std::filesystem::path programFolder_;
    TServerSettings& settings_;
    ServerLog& log_;
    const TextStore& texts_;
    AuditLog& audit_;
    TServerDataEvents& events_;

    std::atomic<std::shared_ptr<TCRVServerSettingsStorage>> storage_;
    std::atomic<std::shared_ptr<TCertStorageContainer>> certStore_;
    std::atomic<std::shared_ptr<TSharedLinkContainer>> sharedLinks_;
    std::atomic<std::shared_ptr<TSyncFileContainer>> sync_;
    std::atomic<std::shared_ptr<TPolicyContainer>> policy_;

    std::atomic<bool> modified_{false};
    // Set by the first failed save, and so also "reported".
    std::atomic<bool> refusingChanges_{false};
    // A save failed since the current round of saves began.
    std::atomic<bool> saveRoundFailed_{false};
    mutable std::mutex refusalMutex_;
    std::string refusalCause_;
    std::atomic<bool> settingsUnusable_{false};
    // The digest of "crv_srv.cfg" as it is on disk; written under
    // writeMutex_.
    std::string settingsDigest_;
    bool usedConfiguredAdminPassword_ = false;
    std::atomic<bool> descriptorShortage_{false};
    // The batches of MakeSettingsDurable: callers take numbers in turn; a
    // write covers every number taken before it began.
    std::mutex durable_;
    std::condition_variable durableDone_;
    std::uint64_t durableAsked_ = 0;
    std::uint64_t durableWritten_ = 0;
    std::uint64_t durableFailed_ = 0;
    bool durableWriting_ = false;
    // The changes under way, counted by the round they began in: a write
    // that begins opens the next round and waits for the one before.
    std::size_t changeRound_ = 0;
    std::array<std::size_t, 2> changesUnderWay_{};
    // How many callers the last write served, and how long it took.
    std::uint64_t lastDurableBatch_ = 0;
    std::chrono::milliseconds lastDurableWrite_{0};
    // The batches of SaveSyncContainerInBatches.
    std::mutex syncBatch_;
    unsigned unsavedReceipts_ = 0;
    std::chrono::steady_clock::time_point syncSavedAt_{};
    TDatabaseStorage databases_;
    // The settings file's journal; it takes records once it is open against
    // the file read or written last.
    StoreJournal journal_;
    // The journal's records since the file, for a fold from them.
    FoldRecords foldRecords_;
    std::atomic<bool> journalReady_{false};
    // The journal holds records the full file lacks.
    std::atomic<bool> journalHolds_{false};
    // The last load applied records of the journal.
    bool journalApplied_ = false;
    // The journal read at the start was of an earlier form: fold it.
    bool foldAfterLoad_ = false;
    // One full write of the settings at a time; taken before the storage
    // lock.
    std::mutex foldOne_;
    // The settings file and its journal's restarts; taken after the storage
    // lock, by a fold with none.
    std::mutex writeMutex_;
    // The size of the settings file last written or read.
    std::atomic<std::uint64_t> settingsFileSize_{0};
    // The thread that folds the journal, once one was asked for.
    std::mutex folderMutex_;
    std::condition_variable folderWake_;
    bool foldWanted_ = false;
    bool folderStop_ = false;
    std::thread folder_;
};

}  // namespace cv
