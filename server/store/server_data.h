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
// Loads and saves never raise; failures go to the event log.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "server/core/host_variant.h"
#include "server/store/database_storage.h"

namespace cv {

class AuditLog;
class ServerLog;
class TextStore;
class TCRVServerSettingsStorage;
class TCertStorageContainer;
class TSharedLinkContainer;
class TSyncFileContainer;
class TPolicyContainer;
struct TServerSettings;

// Exit codes of a stop forced by data that cannot be saved.
inline constexpr int kExitConfigSaveFailed = 3;
inline constexpr int kExitDatabaseSaveFailed = 4;

class TServerData {
  public:
    // Everything given must outlive the object. Starts with empty objects:
    // a settings storage without accounts, an empty certificate store, no
    // shared links, an empty mirror list and an inactive client policy.
    TServerData(const std::filesystem::path& programFolder, TServerSettings& settings,
                ServerLog& log, const TextStore& texts, AuditLog& audit,
                TServerDataEvents& events = NoServerDataEvents(),
                const HostVariant& variant = ServiceHostVariant());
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
    // A client policy changed by the console; saved by SaveDefaultPolicy.
    void SetPolicyContainer(std::shared_ptr<TPolicyContainer> policy);

    TDatabaseStorage& Databases() noexcept { return databases_; }

    // ---- The data files.
    void LoadInfo();
    void SaveInfo();
    void LoadDefaultPolicy();
    void SaveDefaultPolicy();
    // Removes the temporary files that killed saves left behind, then loads
    // the mirror list and merges the disk into it as the role needs.
    void LoadSyncContainer();
    // Writes the mirror list when it changed.
    void SaveSyncContainer();
    // A mirror's list after each received object: written once enough
    // objects or time have gathered, so that receiving does not cost a write
    // of the whole list per object. The auto-save and the stop write the rest,
    // and a list that lost the last objects makes the principal send them
    // again.
    void SaveSyncContainerInBatches();

    // The start-up loads in their order: the data files and the policy.
    // The mirror list follows once the storage folder is settled.
    void LoadAtStart();
    // What the auto-save timer runs: SaveInfo, SaveFileObjects, SaveSyncContainer.
    void AutoSave();
    // What a stop runs: SaveFileObjects, SaveInfo, SaveSyncContainer, then
    // the unchanged databases are freed.
    void SaveAtStop();

    // Writes "crv_srv.cfg" now, changed or not, for a caller that holds the
    // storage lock exclusively: a key change, whose new keys must be on disk
    // before the old files go. Unlike SaveInfo it raises when the file cannot
    // be written (the data stays marked changed), so that the caller can put
    // its change back; it never stops the server.
    void SaveSettingsLocked();

    // The settings storage has changes to write.
    void SetModified() noexcept { modified_ = true; }
    bool Modified() const noexcept { return modified_; }
    // A failed write of "crv_srv.cfg" has been reported.
    bool Stopping() const noexcept { return stopping_; }
    // The last write of "crv_srv.cfg" failed and the host's variant keeps
    // serving: changes are refused until a write succeeds.
    bool RefusesChanges() const noexcept { return refusingChanges_; }
    // The last LoadInfo made the built-in administrator with the password
    // of the setting InitialAdminPassword.
    bool UsedConfiguredAdminPassword() const noexcept { return usedConfiguredAdminPassword_; }

    // Saves "crv_srv.cfg" if it can and stops the server with the exit code;
    // only the first call acts.
    void FailStop(int exitCode) noexcept;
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
    bool SaveSettingsFile(bool stopOnFailure);
    // Under the exclusive storage lock; raises on failure.
    void WriteSettingsFile(TCRVServerSettingsStorage& storage);
    void KeepUnreadableSettingsFile(const std::filesystem::path& file) noexcept;
    void RemoveSaveLeftovers() noexcept;
    void EnsureContainers();

    const std::filesystem::path programFolder_;
    TServerSettings& settings_;
    ServerLog& log_;
    const TextStore& texts_;
    AuditLog& audit_;
    TServerDataEvents& events_;
    const HostVariant& variant_;

    std::atomic<std::shared_ptr<TCRVServerSettingsStorage>> storage_;
    std::atomic<std::shared_ptr<TCertStorageContainer>> certStore_;
    std::atomic<std::shared_ptr<TSharedLinkContainer>> sharedLinks_;
    std::atomic<std::shared_ptr<TSyncFileContainer>> sync_;
    std::atomic<std::shared_ptr<TPolicyContainer>> policy_;

    std::atomic<bool> modified_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failStopped_{false};
    // Set by the first failed write under a variant that keeps serving, and
    // so also "reported"; its own flag, since the stop's flag means more.
    std::atomic<bool> refusingChanges_{false};
    bool usedConfiguredAdminPassword_ = false;
    std::atomic<bool> descriptorShortage_{false};
    // The batches of SaveSyncContainerInBatches.
    std::mutex syncBatch_;
    unsigned unsavedReceipts_ = 0;
    std::chrono::steady_clock::time_point syncSavedAt_{};
    TDatabaseStorage databases_;
};

}  // namespace cv
