#include "server/store/server_data.h"

#include <iostream>
#include <mutex>
#include <vector>

#include "common/model/crv_items.h"
#include "common/model/policy_container.h"
#include "common/model/server_settings_storage.h"
#include "common/model/sync_files.h"
#include "platform/descriptor_reserve.h"
#include "platform/safe_write.h"
#include "server/core/audit_log.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/text_store.h"
#include "server/store/cert_storage.h"
#include "server/store/shared_links.h"
#include "server/store/store_paths.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsFile = "crv_srv.cfg";
constexpr std::string_view kCertsFile = "certs.cfg";
constexpr std::string_view kSharedLinksFile = "shared_links.cfg";
constexpr std::string_view kSyncFile = "sync_srv.cfg";
constexpr std::string_view kPolicyFile = "default.localpolicy";
// Where an unreadable "crv_srv.cfg" is kept, so that the next save, which
// writes the fresh settings, cannot destroy what may still be recovered.
constexpr std::string_view kUnreadableSuffix = ".unreadable";
// A mirror writes its list after this many received objects, or when the
// last write is this old.
constexpr unsigned kReceiptBatch = 256;
constexpr auto kReceiptBatchAge = std::chrono::seconds(2);

}  // namespace

TServerData::TServerData(const fs::path& programFolder, TServerSettings& settings, ServerLog& log,
                         const TextStore& texts, AuditLog& audit, TServerDataEvents& events,
                         const HostVariant& variant)
    : programFolder_(programFolder),
      settings_(settings),
      log_(log),
      texts_(texts),
      audit_(audit),
      events_(events),
      variant_(variant),
      databases_(*this, events_) {
    storage_ = std::make_shared<TCRVServerSettingsStorage>();
    sync_ = std::make_shared<TSyncFileContainer>(programFolder_);
    policy_ = std::make_shared<TPolicyContainer>();
    EnsureContainers();
}

TServerData::~TServerData() {
    // The process-wide storage is ours only while this object lives.
    const auto mine = storage_.load();
    if (ServerSettings() == mine) {
        SetServerSettings(nullptr);
    }
}

void TServerData::EnsureContainers() {
    if (certStore_.load() == nullptr) {
        certStore_ = std::make_shared<TCertStorageContainer>();
    }
    if (sharedLinks_.load() == nullptr) {
        sharedLinks_ = std::make_shared<TSharedLinkContainer>();
    }
}

std::shared_ptr<TCRVServerSettingsStorage> TServerData::Storage() const {
    return storage_.load();
}

void TServerData::SetStorage(std::shared_ptr<TCRVServerSettingsStorage> storage) {
    SetServerSettings(storage);
    storage_ = std::move(storage);
}

std::shared_ptr<TCertStorageContainer> TServerData::CertStore() const {
    return certStore_.load();
}

std::shared_ptr<TSharedLinkContainer> TServerData::SharedLinks() const {
    return sharedLinks_.load();
}

std::shared_ptr<TSyncFileContainer> TServerData::SyncContainer() const {
    return sync_.load();
}

std::shared_ptr<TPolicyContainer> TServerData::PolicyContainer() const {
    return policy_.load();
}

void TServerData::SetPolicyContainer(std::shared_ptr<TPolicyContainer> policy) {
    if (policy != nullptr) {
        policy_ = std::move(policy);
    }
}

fs::path TServerData::StorageDir() const {
    return settings_.StorageDir;
}

bool TServerData::IsMirror() const noexcept {
    return settings_.MirrorRole == 2;
}

void TServerData::LogError(std::string_view textKey, std::string_view message) noexcept {
    try {
        std::string text = texts_.Text(textKey);
        if (!message.empty()) {
            text += " ";
            text += message;
        }
        log_.LogMessage(text, EventType::Error, EventCategory::Settings, kEventIdError);
    } catch (const std::exception&) {
    }
}

void TServerData::LogErrorText(std::string_view text) noexcept {
    log_.LogMessage(text, EventType::Error, EventCategory::Settings, kEventIdError);
}

void TServerData::KeepUnreadableSettingsFile(const fs::path& file) noexcept {
    try {
        FileStream source(file, FileStream::Mode::OpenRead);
        MemoryStream copy;
        std::vector<std::uint8_t> buffer(64 * 1024);
        while (const std::size_t n = source.Read(buffer)) {
            copy.Write(std::span(buffer.data(), n));
        }
        fs::path target = file;
        target += kUnreadableSuffix;
        SafeWriteFile(target, copy.Bytes(), 0600);
        log_.LogMessage("The unreadable settings file was kept as " + target.string() + ".",
                        EventType::Warning, EventCategory::Settings, kEventIdWarning);
    } catch (const std::exception& e) {
        LogError("IDS_295", e.what());
    }
}

void TServerData::LoadInfo() {
    try {
        // 1. The settings storage; the built-in administrator is made even
        // when the file cannot be read, so that the console can sign in.
        const fs::path settingsFile = DataFolder() / kSettingsFile;
        auto storage = std::make_shared<TCRVServerSettingsStorage>();
        std::string failure;
        try {
            storage->LoadFromFile(settingsFile);
        } catch (const std::exception& e) {
            failure = e.what();
            KeepUnreadableSettingsFile(settingsFile);
        }
        storage->InitializeSettings([this] {
            fs::path writtenTo;
            SecureString password =
                MakeInitialAdminPassword(settings_.InitialAdminPassword, DataFolder(), &writtenTo);
            usedConfiguredAdminPassword_ = !settings_.InitialAdminPassword.empty();
            if (!writtenTo.empty()) {
                const std::string note =
                    "The initial password of the built-in administrator \"admin\" is in the "
                    "file " +
                    writtenTo.string() + ".";
                log_.LogMessage(note, EventType::Information, EventCategory::Settings,
                                kEventIdInformation);
                std::cout << note << std::endl;
            }
            return password;
        });
        SetStorage(storage);
        if (!failure.empty()) {
            throw Exception(failure);
        }

        // 2. The certificate store; passwords kept in older settings move in.
        auto certs = std::make_shared<TCertStorageContainer>();
        if (const fs::path certsFile = DataFolder() / kCertsFile; FileExists(certsFile)) {
            certs->LoadFromFile(certsFile);
        }
        if (certs->SSLKeyFilePassword.empty()) {
            certs->SSLKeyFilePassword = storage->SSLKeyFilePassword;
        }
        if (certs->SSLKeyFilePasswordREST.empty()) {
            certs->SSLKeyFilePasswordREST = storage->SSLKeyFilePasswordREST;
        }
        certStore_ = std::move(certs);

        // 3. The identity platform's discovery document.
        events_.LoadGraphConfig();

        // 4. The shared links; marked changed so that the pruned list is
        // written at the next save.
        try {
            auto links = std::make_shared<TSharedLinkContainer>();
            links->LoadFromFile(DataFolder() / kSharedLinksFile);
            links->PruneExpired();
            links->SetModified(true);
            sharedLinks_ = std::move(links);
        } catch (const std::exception&) {
        }
    } catch (const std::exception& e) {
        LogError("IDS_295", e.what());
    }
    // TLS, the REST server and SaveInfo rely on both existing.
    EnsureContainers();
}

void TServerData::WriteSettingsFile(TCRVServerSettingsStorage& storage) {
    // Cleared first: a change made while the file is written marks the data
    // again and is not lost.
    modified_ = false;
    try {
        storage.SaveToFile(DataFolder() / kSettingsFile);
    } catch (...) {
        modified_ = true;
        throw;
    }
}

void TServerData::SaveSettingsLocked() {
    WriteSettingsFile(*Storage());
    stopping_ = false;
    // The file is written: the caller's change is final, whatever follows.
    try {
        SyncContainer()->UpdateLocal(kSyncSettingsFile, sftConfigFile);
    } catch (const std::exception& e) {
        LogError("IDS_227", e.what());
    }
}

bool TServerData::SaveSettingsFile(bool stopOnFailure) {
    const auto storage = Storage();
    std::unique_lock lock(*storage, std::defer_lock);
    try {
        lock.lock();
    } catch (const ELockTimeout&) {
        // Held all along by a long change (a key change re-encrypting a
        // database): nothing was written and the data stays marked changed,
        // so the next save writes it.
        log_.LogMessage(
            "The settings were not saved: they stayed in use. The next save writes them.",
            EventType::Warning, EventCategory::Settings, kEventIdWarning);
        return false;
    }
    try {
        WriteSettingsFile(*storage);
    } catch (const std::exception& e) {
        if (PostponedForDescriptors(e)) {
            return false;
        }
        if (variant_.AnswerToFailedSave() == SaveFailureAnswer::RefuseChanges) {
            if (!refusingChanges_.exchange(true)) {
                LogError("IDS_227", e.what());
            }
            return false;
        }
        if (!stopping_.exchange(true)) {
            LogError("IDS_227", e.what());
            if (stopOnFailure) {
                events_.StopOwnService(kExitConfigSaveFailed);
            }
        }
        return false;
    }
    stopping_ = false;
    refusingChanges_ = false;
    SaveSucceeded();
    // The file is written: the save succeeded, whatever the mirror list
    // says. A list that cannot take it now gets it with the next save.
    try {
        SyncContainer()->UpdateLocal(kSyncSettingsFile, sftConfigFile);
    } catch (const std::exception& e) {
        modified_ = true;
        log_.LogMessage(std::string("The saved settings could not be listed for the mirror (") +
                            e.what() + "); the next save lists them.",
                        EventType::Warning, EventCategory::Settings, kEventIdWarning);
    }
    return true;
}

void TServerData::SaveInfo() {
    if (const auto certs = CertStore(); certs->Modified()) {
        try {
            certs->SaveToFile(DataFolder() / kCertsFile);
        } catch (const std::exception&) {
            // Modified stays set: the next save tries again.
        }
    }
    if (const auto links = SharedLinks(); links->Modified()) {
        try {
            const std::lock_guard lock(*links);
            links->PruneExpired();
            links->SaveToFile(DataFolder() / kSharedLinksFile);
        } catch (const std::exception&) {
        }
    }
    // A mirror takes its settings from the principal and never writes them.
    if (modified_ && !IsMirror()) {
        SaveSettingsFile(true);
    }
}

void TServerData::LoadDefaultPolicy() {
    const fs::path file = DataFolder() / kPolicyFile;
    if (!FileExists(file)) {
        return;
    }
    try {
        auto policy = std::make_shared<TPolicyContainer>();
        FileStream stream(file, FileStream::Mode::OpenRead);
        policy->LoadFromStream(stream);
        policy->TimeStamp = Now();
        // The token binds the policy to this server's administrator.
        if (!policy->CheckToken(Storage()->AdminHash())) {
            throw Exception(texts_.Text("IDS_293"));
        }
        policy_ = std::move(policy);
    } catch (const std::exception& e) {
        LogError("IDS_294", e.what());
        auto empty = std::make_shared<TPolicyContainer>();
        empty->Active = true;
        policy_ = std::move(empty);
    }
}

void TServerData::SaveDefaultPolicy() {
    try {
        // Readers may hold the current container: the stamped copy replaces it.
        auto policy = std::make_shared<TPolicyContainer>();
        policy->Assign(*PolicyContainer());
        policy->Token = std::string(Storage()->AdminHash());
        policy->TimeStamp = Now();
        policy->SaveToFile(DataFolder() / kPolicyFile);
        policy_ = std::move(policy);
        SyncContainer()->UpdateLocal(kSyncPolicyFile, sftConfigFile);
    } catch (const std::exception& e) {
        LogError("IDS_297", e.what());
    }
}

void TServerData::RemoveSaveLeftovers() noexcept {
    // At the start nothing writes yet: every temporary file of a safe write
    // in the data folder, the storage folder or a database folder is what a
    // killed save left behind.
    std::vector<fs::path> folders = {DataFolder(), StorageDir()};
    std::error_code ec;
    for (fs::directory_iterator it(StorageDir(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind)) {
            folders.push_back(it->path());
        }
    }
    std::size_t removed = 0;
    for (const fs::path& folder : folders) {
        std::error_code listing;
        for (fs::directory_iterator it(folder, listing), end; !listing && it != end;
             it.increment(listing)) {
            std::error_code gone;
            if (IsSafeWriteTempName(it->path().filename().string()) &&
                fs::remove(it->path(), gone)) {
                ++removed;
            }
        }
    }
    if (removed != 0) {
        log_.LogMessage(
            std::to_string(removed) + " temporary files left by interrupted saves were removed.",
            EventType::Information, EventCategory::Settings, kEventIdInformation);
    }
}

void TServerData::LoadSyncContainer() {
    RemoveSaveLeftovers();
    const TSyncMerge merge = IsMirror()                  ? TSyncMerge::Mirror
                             : settings_.MirrorRole == 1 ? TSyncMerge::Principal
                                                         : TSyncMerge::Standalone;
    auto sync = std::make_shared<TSyncFileContainer>(programFolder_);
    try {
        const std::lock_guard lock(*sync);
        sync->LoadFromFile(DataFolder() / kSyncFile);
        sync->SynchronizeLocal(StorageDir(), merge);
    } catch (const std::exception& e) {
        LogError("IDS_295", e.what());
    }
    sync_ = std::move(sync);
}

void TServerData::SaveSyncContainer() {
    try {
        const auto sync = SyncContainer();
        const std::lock_guard lock(*sync);
        if (sync->Modified()) {
            sync->SaveToFile(DataFolder() / kSyncFile);
        }
        const std::lock_guard batch(syncBatch_);
        unsavedReceipts_ = 0;
        syncSavedAt_ = std::chrono::steady_clock::now();
    } catch (const std::exception&) {
        LogError("IDS_588", {});
    }
}

void TServerData::SaveSyncContainerInBatches() {
    {
        const std::lock_guard batch(syncBatch_);
        if (++unsavedReceipts_ < kReceiptBatch &&
            std::chrono::steady_clock::now() - syncSavedAt_ < kReceiptBatchAge) {
            return;
        }
    }
    SaveSyncContainer();
}

bool TServerData::PostponedForDescriptors(const std::exception& failure) noexcept {
    if (!IsDescriptorShortage(failure)) {
        return false;
    }
    if (!descriptorShortage_.exchange(true)) {
        log_.LogMessage(std::string("Saving waits for free file descriptors (") + failure.what() +
                            "); the next save tries again.",
                        EventType::Warning, EventCategory::Settings, kEventIdWarning);
    }
    return true;
}

void TServerData::LoadAtStart() {
    LoadInfo();
    LoadDefaultPolicy();
}

void TServerData::AutoSave() {
    SaveInfo();
    databases_.SaveFileObjects();
    SaveSyncContainer();
}

void TServerData::SaveAtStop() {
    databases_.SaveFileObjects();
    SaveInfo();
    SaveSyncContainer();
    databases_.ReleaseDatabases();
}

void TServerData::FailStop(int exitCode) noexcept {
    if (failStopped_.exchange(true)) {
        return;
    }
    // The settings hold what the databases' permissions and keys depend on;
    // keep them if at all possible.
    if (!IsMirror()) {
        SaveSettingsFile(false);
    }
    try {
        events_.StopOwnService(exitCode);
    } catch (const std::exception& e) {
        LogError("IDS_502", e.what());
    }
}

}  // namespace cv
