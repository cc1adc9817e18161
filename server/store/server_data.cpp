#include "server/store/server_data.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "common/model/crv_items.h"
#include "common/model/policy_container.h"
#include "common/model/server_settings_storage.h"
#include "common/model/sync_files.h"
#include "platform/allocation_arena.h"
#include "platform/descriptor_reserve.h"
#include "platform/error_codes.h"
#include "platform/safe_write.h"
#include "platform/syserror.h"
#include "server/core/audit_log.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/store/cert_storage.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/commit/settings_file.h"
#include "server/store/commit/store_damage.h"
#include "server/store/shared_links.h"
#include "server/store/store_paths.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsFile = "crv_srv.cfg";
constexpr std::string_view kCertsFile = "certs.cfg";
constexpr std::string_view kSharedLinksFile = "shared_links.cfg";
// The longest a write of the settings waits for company; a change that
// takes longer (one waiting for a key change's lock) is left to the next
// write.
constexpr auto kChangesJoinWithin = std::chrono::milliseconds(500);
// "Cannot complete this function.": a failed write without a known cause.
// A journal past this many bytes is folded into the full file: a start then
// applies little, and the journal's space stays small beside the file's.
constexpr std::uint64_t kFoldJournalAt = 8u << 20;

std::span<const std::uint8_t> TagOf(const std::string& digest) {
    return {reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size()};
}

// Loads a side file when it exists; a damaged one raises (the container's
// own LoadFromFile would only say false).
void LoadSideFile(TCustomSettingsContainer& container, const fs::path& file) {
    if (!FileExists(file)) {
        return;
    }
    FileStream stream(file, FileStream::Mode::OpenRead);
    container.LoadFromStream(stream);
    container.SetModified(false);
}

}  // namespace

TServerData::TServerData(const fs::path& programFolder, TServerSettings& settings, ServerLog& log,
                         const TextStore& texts, AuditLog& audit, TServerDataEvents& events)
    : programFolder_(programFolder),
      settings_(settings),
      log_(log),
      texts_(texts),
      audit_(audit),
      events_(events),
      databases_(*this, events_),
      journal_(StoreJournal::PathFor(DataFolder() / kSettingsFile)) {
    storage_ = std::make_shared<TCRVServerSettingsStorage>();
    sync_ = std::make_shared<TSyncFileContainer>(programFolder_);
    policy_ = std::make_shared<TPolicyContainer>();
    EnsureContainers();
}

TServerData::~TServerData() {
    {
        const std::lock_guard lock(folderMutex_);
        folderStop_ = true;
        folderWake_.notify_all();
    }
    if (folder_.joinable()) {
        folder_.join();
    }
    databases_.StopFolds();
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

std::string TServerData::KeepDamagedFile(const fs::path& file) noexcept {
    try {
        return KeepDamagedCopy(file).string();
    } catch (const std::exception& e) {
        LogError("IDS_295", e.what());
        return {};
    }
}

void TServerData::ReportDamagedSideFile(const fs::path& file,
                                        const std::exception& failure) noexcept {
    try {
        const std::string copy = KeepDamagedFile(file);
        log_.LogMessage(
            FormatText(texts_.Text("strDataFileUnreadable"), {file.string(), failure.what(), copy}),
            EventType::Error, EventCategory::Settings, kEventIdError);
    } catch (const std::exception&) {
    }
}

std::shared_ptr<TCRVServerSettingsStorage> TServerData::LoadSettingsStorage() {
    const fs::path settingsFile = DataFolder() / kSettingsFile;
    auto storage = std::make_shared<TCRVServerSettingsStorage>();
    std::string digest;
    try {
        if (const auto content = ReadCheckedSettingsFile(settingsFile, texts_)) {
            MemoryStream stream{std::span<const std::uint8_t>(content->bytes)};
            storage->LoadFromStream(stream);
            digest = content->digest;
            settingsFileSize_ = content->bytes.size();
            if (!content->digestListed) {
                // Written before digests were kept, or restored from a backup:
                // from now on its digest guards it.
                WriteDigestOfSettingsFile(settingsFile, digest);
            }
            // What was answered since the file was written. A file of the
            // oldest form has no key of its own yet: its first save makes one
            // and starts the journal.
            journalReady_ = false;
            journalApplied_ = false;
            if (storage->Header().HasSignature()) {
                const StoreJournal::Opened opened =
                    journal_.Open(TagOf(digest), storage->FileKey());
                for (std::size_t i = 0; i < opened.records.size(); ++i) {
                    try {
                        SettingsChanges::Apply(*storage, opened.records[i]);
                    } catch (const std::exception& e) {
                        throw EJournalDamaged("The journal \"" + journal_.File().string() +
                                              "\" holds a record that cannot be applied (" +
                                              std::to_string(i + 1) + "): " + e.what());
                    }
                }
                journalApplied_ = !opened.records.empty();
                journalHolds_ = journalApplied_;
                foldRecords_.Opened(journal_, opened.records);
                if (opened.tornTail) {
                    log_.LogMessage(
                        FormatText(texts_.Text("strJournalTornTail"), {journal_.File().string()}),
                        EventType::Warning, EventCategory::Settings, kEventIdWarning);
                }
                // Read once in an earlier form: what it holds goes into the file.
                foldAfterLoad_ = opened.earlierForm && journalApplied_;
                journalReady_ = true;
            }
        }
    } catch (const std::exception& e) {
        // Nothing read is used and nothing is written over the file: the
        // administrator restores it, with a copy of the damaged one at hand.
        // A damaged journal is named and kept aside like a damaged file.
        const fs::path damaged =
            dynamic_cast<const EJournalDamaged*>(&e) != nullptr ? journal_.File() : settingsFile;
        std::error_code ec;
        const bool present = fs::exists(fs::symlink_status(damaged, ec));
        const std::string copy = present ? KeepDamagedFile(damaged) : std::string();
        const fs::path backup = NewestBackup(settings_.BackupsFolder);
        throw ESettingsUnusable(SettingsUnusableText(texts_, settingsFile, damaged, copy,
                                                     settings_.BackupsFolder, backup, e));
    }
    std::optional<SecureString> made;
    storage->InitializeSettings([this, &made] {
        if (auto given = GivenInitialAdminPassword(settings_.InitialAdminPassword)) {
            usedConfiguredAdminPassword_ = !settings_.InitialAdminPassword.empty();
            return std::move(*given);
        }
        usedConfiguredAdminPassword_ = false;
        made = RandomInitialAdminPassword();
        return *made;
    });
    settingsDigest_ = digest;
    if (made) {
        NameMadeAdminPassword(*storage, *made);
    }
    return storage;
}

void TServerData::NameMadeAdminPassword(TCRVServerSettingsStorage& storage,
                                        const SecureString& password) {
    // A password named before the administrator it opens is on disk would be
    // replaced by the next start's if this one ended unsaved. A mirror takes
    // its administrator from the principal and never writes the settings.
    if (!IsMirror()) {
        WriteSettingsFile(storage);
    }
    const fs::path writtenTo = WriteInitialAdminPasswordFile(password, DataFolder());
    const std::string note =
        "The initial password of the built-in administrator \"admin\" is in the file " +
        writtenTo.string() + ".";
    log_.LogMessage(note, EventType::Information, EventCategory::Settings, kEventIdInformation);
    std::cout << note << std::endl;
}

void TServerData::WriteDigestOfSettingsFile(const fs::path& file,
                                            const std::string& digest) noexcept {
    try {
        const std::string list = digest + "  " + file.filename().string() + "\n";
        SafeWriteFile(DigestFileOf(file),
                      std::span(reinterpret_cast<const std::uint8_t*>(list.data()), list.size()),
                      0600);
        log_.LogMessage(FormatText(texts_.Text("strSettingsDigestWritten"),
                                   {file.string(), DigestFileOf(file).string()}),
                        EventType::Information, EventCategory::Settings, kEventIdInformation);
    } catch (const std::exception& e) {
        // The next save writes it.
        LogError("IDS_295", e.what());
    }
}

void TServerData::LoadInfo() {
    // 1. The settings storage: one that cannot be read whole is never
    // served, saved or pushed; the caller gets the reason.
    std::shared_ptr<TCRVServerSettingsStorage> storage;
    try {
        storage = LoadSettingsStorage();
    } catch (...) {
        settingsUnusable_ = true;
        throw;
    }
    SetStorage(storage);
    settingsUnusable_ = false;
    // A journal applied stays: the start listens without a whole write. A
    // mirror push, a backup and a clean stop fold it, and so does its own
    // thread once it is as large as the file.
    if (journalApplied_ && !IsMirror() &&
        (std::exchange(foldAfterLoad_, false) || journal_.Size() > FoldThreshold())) {
        RequestFold();
    }

    // 2. The certificate store; passwords kept in older settings move in.
    auto certs = std::make_shared<TCertStorageContainer>();
    if (const fs::path certsFile = DataFolder() / kCertsFile; FileExists(certsFile)) {
        try {
            LoadSideFile(*certs, certsFile);
        } catch (const std::exception& e) {
            ReportDamagedSideFile(certsFile, e);
            certs = std::make_shared<TCertStorageContainer>();
        }
    }
    if (certs->SSLKeyFilePassword.empty()) {
        certs->SSLKeyFilePassword = storage->SSLKeyFilePassword;
    }
    if (certs->SSLKeyFilePasswordREST.empty()) {
        certs->SSLKeyFilePasswordREST = storage->SSLKeyFilePasswordREST;
    }
    certStore_ = std::move(certs);

    // 3. The identity platform's discovery document.
    try {
        events_.LoadGraphConfig();
    } catch (const std::exception& e) {
        LogError("IDS_295", e.what());
    }

    // 4. The shared links; marked changed so that the pruned list is
    // written at the next save. A damaged file is kept aside first, since
    // that save replaces it.
    const fs::path linksFile = DataFolder() / kSharedLinksFile;
    auto links = std::make_shared<TSharedLinkContainer>();
    try {
        LoadSideFile(*links, linksFile);
    } catch (const std::exception& e) {
        ReportDamagedSideFile(linksFile, e);
        links = std::make_shared<TSharedLinkContainer>();
    }
    links->PruneExpired();
    links->SetModified(true);
    sharedLinks_ = std::move(links);
    // TLS, the REST server and SaveInfo rely on both existing.
    EnsureContainers();
}

void TServerData::WriteSettingsFile(TCRVServerSettingsStorage& storage) {
    if (settingsUnusable_) {
        // What the storage holds is not what the file held: never over it.
        throw Exception(texts_.Text("strSettingsNotLoaded"));
    }
    // Cleared first: a change made while the file is written marks the data
    // again and is not lost.
    modified_ = false;
    try {
        MemoryStream content;
        storage.SaveToStream(content);
        const std::lock_guard write(writeMutex_);
        // Named in the journal before the file takes the old one's place: a
        // kill before the journal starts anew leaves one that continues it.
        journal_.Replacing(TagOf(Sha256Hex(content.Bytes())), storage.FileKey());
        settingsDigest_ = WriteSettingsFileWithDigest(DataFolder() / kSettingsFile, content.Bytes(),
                                                      settingsDigest_);
        settingsFileSize_ = content.Bytes().size();
        // The file holds every record queued so far (they were queued under
        // the lock held here): the journal starts anew against it. Until
        // that succeeds no record may join the journal of the file before.
        journalReady_ = false;
        journal_.Reset(TagOf(settingsDigest_), storage.FileKey());
        foldRecords_.Clear();
        journalReady_ = true;
        journalHolds_ = false;
    } catch (...) {
        modified_ = true;
        throw;
    }
}

bool TServerData::FoldFromSnapshot(TCRVServerSettingsStorage& storage) {
    MemoryStream plain;
    TEncryptHeader header;
    TKey256 key;
    StoreJournal::FoldMark mark;
    {
        const std::unique_lock lock(storage);
        storage.StampForSave();
    }
    {
        const std::shared_lock lock(storage);
        if (settingsUnusable_) {
            throw Exception(texts_.Text("strSettingsNotLoaded"));
        }
        // The snapshot holds every record queued so far: they were queued
        // under the exclusive lock. Cleared here, a change made from now on
        // marks the data again.
        mark = journal_.FoldPoint();
        modified_ = false;
        storage.WritePlain(plain);
        header = storage.Header();
        key = storage.FileKey();
    }
    MemoryStream content;
    TCRVServerSettingsStorage::EncipherPlain(plain, content, header, key);
    plain.Clear();
    const std::string digest = Sha256Hex(content.Bytes());
    const std::lock_guard write(writeMutex_);
    if (journal_.FoldPoint().generation != mark.generation) {
        // A write under the lock came since, holding all this one would.
        return false;
    }
    // Named in the journal before the file takes the old one's place: a
    // kill at any moment leaves a journal that continues the file found.
    journal_.Continue(TagOf(digest), mark);
    settingsDigest_ =
        WriteSettingsFileWithDigest(DataFolder() / kSettingsFile, content.Bytes(), settingsDigest_);
    settingsFileSize_ = content.Bytes().size();
    journal_.Folded(TagOf(settingsDigest_), key, mark);
    foldRecords_.DropThrough(mark.ticket);
    journalHolds_ = journal_.HoldsRecords();
    return true;
}

bool TServerData::FoldFromRecords() {
    if (settingsUnusable_) {
        throw Exception(texts_.Text("strSettingsNotLoaded"));
    }
    const fs::path settingsFile = DataFolder() / kSettingsFile;
    // No storage lock: the records up to the mark were queued under the
    // exclusive one, each with the changed objects in the file's own form,
    // and the file and they together are the storage at the mark.
    const FoldRecords::Marked marked = foldRecords_.Mark(journal_);
    // The file holds them only once they are durable: a record the disk
    // refuses is taken back from memory, and must not reach the file.
    journal_.WaitDurable(marked.mark.ticket);
    std::string onDisk;
    {
        const std::lock_guard write(writeMutex_);
        onDisk = settingsDigest_;
    }
    // The copy is as large as the settings: its pages leave at once when
    // the fold ends, not under the changers over the next seconds.
    const CopyArenaScope arena;
    const auto read = ReadCheckedSettingsFile(settingsFile, texts_);
    if (!read || read->digest != onDisk) {
        throw Exception("The settings file \"" + settingsFile.string() +
                        "\" is not the one its journal continues.");
    }
    TCRVServerSettingsStorage copy;
    {
        MemoryStream stream{std::span<const std::uint8_t>(read->bytes)};
        copy.LoadFromStream(stream);
    }
    marked.ForEachRecord(
        [&copy](const SecureBytes& record) { SettingsChanges::Apply(copy, record); });
    copy.StampForSave();
    MemoryStream content;
    {
        MemoryStream plain;
        copy.WritePlain(plain);
        TCRVServerSettingsStorage::EncipherPlain(plain, content, copy.Header(), copy.FileKey());
        plain.Clear();
    }
    const std::string digest = Sha256Hex(content.Bytes());
    const std::lock_guard write(writeMutex_);
    if (journal_.FoldPoint().generation != marked.mark.generation || settingsDigest_ != onDisk) {
        // A write under the lock came since, holding all this one would.
        return false;
    }
    // Named in the journal before the file takes the old one's place: a
    // kill at any moment leaves a journal that continues the file found.
    journal_.Continue(TagOf(digest), marked.mark);
    settingsDigest_ = WriteSettingsFileWithDigest(settingsFile, content.Bytes(), settingsDigest_);
    settingsFileSize_ = content.Bytes().size();
    journal_.Folded(TagOf(settingsDigest_), copy.FileKey(), marked.mark);
    foldRecords_.DropThrough(marked.mark.ticket);
    journalHolds_ = journal_.HoldsRecords();
    return true;
}

void TServerData::SaveSettingsLocked() {
    try {
        WriteSettingsFile(*Storage());
    } catch (const std::exception& e) {
        if (!PostponedForDescriptors(e)) {
            RefuseChangesAfter(e);
        }
        throw Exception(SaveFailureCause(e));
    }
    SaveSucceeded();
    // The file is written: the caller's change is final, whatever follows.
    try {
        SyncContainer()->UpdateLocal(kSyncSettingsFile, sftConfigFile);
    } catch (const std::exception& e) {
        modified_ = true;
        log_.LogMessage(std::string("The saved settings could not be listed for the mirror (") +
                            e.what() + "); the next save lists them.",
                        EventType::Warning, EventCategory::Settings, kEventIdWarning);
    }
}

std::string TServerData::RefusalCause() const {
    const std::lock_guard lock(refusalMutex_);
    return refusalCause_;
}

void TServerData::RefuseChangesAfter(const std::exception& failure) noexcept {
    try {
        std::string cause = SaveFailureCause(failure);
        {
            const std::lock_guard lock(refusalMutex_);
            refusalCause_ = std::move(cause);
        }
        saveRoundFailed_ = true;
        if (!refusingChanges_.exchange(true)) {
            log_.LogMessage(FormatText(texts_.Text("strSaveFailedRefusing"), {failure.what()}),
                            EventType::Error, EventCategory::Settings, kEventIdError);
        }
    } catch (const std::exception&) {
        saveRoundFailed_ = true;
        refusingChanges_ = true;
    }
}

void TServerData::AcceptChanges() noexcept {
    if (refusingChanges_.exchange(false)) {
        log_.LogMessage(texts_.Text("strSaveWorksAgain"), EventType::Information,
                        EventCategory::Settings, kEventIdInformation);
    }
}

bool TServerData::SaveSettingsFile() {
    const auto storage = Storage();
    const std::lock_guard one(foldOne_);
    if (!journalReady_ || journal_.Refuses()) {
        return SaveSettingsFileLocked(*storage);
    }
    try {
        // Changes made without a record (modified_) are only in memory: a
        // snapshot of it holds them. Otherwise the file and the journal's
        // records hold everything, and the fold needs no lock.
        if (modified_) {
            FoldFromSnapshot(*storage);
        } else {
            try {
                FoldFromRecords();
            } catch (const EOSError&) {
                // The disk's refusal: the snapshot would meet it too.
                throw;
            } catch (const ELockTimeout&) {
                throw;
            } catch (const std::exception& e) {
                // The file or a record did not serve: memory holds
                // everything they do.
                log_.LogMessage(
                    FormatText(texts_.Text("IDS_299"), {kSettingsFile}) + " " + e.what(),
                    EventType::Warning, EventCategory::Settings, kEventIdWarning);
                FoldFromSnapshot(*storage);
            }
        }
    } catch (const ELockTimeout&) {
        log_.LogMessage(
            "The settings were not saved: they stayed in use. The next save writes them.",
            EventType::Warning, EventCategory::Settings, kEventIdWarning);
        modified_ = true;
        saveRoundFailed_ = true;
        return false;
    } catch (const std::exception& e) {
        modified_ = true;
        if (!PostponedForDescriptors(e)) {
            RefuseChangesAfter(e);
        }
        return false;
    }
    SaveSucceeded();
    ListSavedSettingsForMirror();
    return true;
}

bool TServerData::SaveSettingsFileLocked(TCRVServerSettingsStorage& storage) {
    std::unique_lock lock(storage, std::defer_lock);
    try {
        lock.lock();
    } catch (const ELockTimeout&) {
        // Held all along by a long change (a key change re-encrypting a
        // database): nothing was written and the data stays marked changed,
        // so the next save writes it.
        log_.LogMessage(
            "The settings were not saved: they stayed in use. The next save writes them.",
            EventType::Warning, EventCategory::Settings, kEventIdWarning);
        // Nothing was learnt of the disk: the round cannot take changes again.
        saveRoundFailed_ = true;
        return false;
    }
    try {
        WriteSettingsFile(storage);
    } catch (const std::exception& e) {
        if (!PostponedForDescriptors(e)) {
            // The changes stay in memory, marked changed, and the server
            // serves on: the save that succeeds writes them.
            RefuseChangesAfter(e);
        }
        return false;
    }
    lock.unlock();
    SaveSucceeded();
    ListSavedSettingsForMirror();
    return true;
}

void TServerData::ListSavedSettingsForMirror() noexcept {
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
}

void TServerData::StoreReceivedSettings(std::span<const std::uint8_t> content) {
    // Named in the journal (a mirror's holds no record) before it takes the
    // old one's place, so that a start finds a journal that continues it.
    TCRVServerSettingsStorage received;
    MemoryStream stream{content};
    received.LoadFromStream(stream);
    if (received.Header().HasSignature()) {
        journal_.Replacing(TagOf(Sha256Hex(content)), received.FileKey());
    }
    settingsDigest_ =
        WriteSettingsFileWithDigest(DataFolder() / kSettingsFile, content, settingsDigest_);
}

bool TServerData::SaveCertStore() noexcept {
    if (const auto certs = CertStore(); certs->Modified()) {
        try {
            certs->SaveToFile(DataFolder() / kCertsFile);
        } catch (const std::exception& e) {
            if (!PostponedForDescriptors(e)) {
                RefuseChangesAfter(e);
            }
            return false;
        }
    }
    return true;
}

bool TServerData::WriteDurableBatch() noexcept {
    // The key file passwords of the server options live in the certificate
    // store.
    return SaveCertStore() && SaveSettingsFile();
}

std::string TServerData::DurabilityFailureText() const {
    const std::string cause = RefusalCause();
    return cause.empty() ? SysErrorMessage(kErrCannotComplete) : cause;
}

TServerData::ChangeUnderWay::ChangeUnderWay(TServerData& data) : data_(data) {
    const std::lock_guard lock(data_.durable_);
    round_ = data_.changeRound_ % 2;
    ++data_.changesUnderWay_[round_];
}

TServerData::ChangeUnderWay::~ChangeUnderWay() {
    const std::lock_guard lock(data_.durable_);
    --data_.changesUnderWay_[round_];
    data_.durableDone_.notify_all();
}

std::uint64_t TServerData::JournalChanges(const SettingsChanges& changes) {
    if (!journalReady_ || IsMirror() || settingsUnusable_) {
        return 0;
    }
    return foldRecords_.Add(journal_, changes.Record(*Storage()));
}

bool TServerData::MakeSettingsDurable(std::uint64_t ticket) noexcept {
    if (ticket == 0) {
        return MakeSettingsDurable();
    }
    // The key file passwords of the server options live in the certificate
    // store.
    if (!SaveCertStore()) {
        return false;
    }
    try {
        journal_.WaitDurable(ticket);
    } catch (const std::exception& e) {
        if (!PostponedForDescriptors(e)) {
            RefuseChangesAfter(e);
        }
        return false;
    }
    // The full file and the mirrors get the change with the next fold.
    journalHolds_ = true;
    if (journal_.Size() > FoldThreshold()) {
        RequestFold();
    }
    return true;
}

std::uint64_t TServerData::FoldThreshold() const noexcept {
    // As large as the file at least: a fold's cost, which grows with the
    // file, is shared by as many more changes, so a change costs the same
    // at any size; a start applies no more than one file's worth.
    return std::max<std::uint64_t>(kFoldJournalAt, settingsFileSize_);
}

void TServerData::RequestFold() {
    const std::lock_guard lock(folderMutex_);
    if (folderStop_) {
        return;
    }
    foldWanted_ = true;
    if (!folder_.joinable()) {
        try {
            folder_ = std::thread([this] { FolderLoop(); });
        } catch (const std::system_error&) {
            // No thread now: the auto-save folds, or the next change asks again.
            return;
        }
    }
    folderWake_.notify_all();
}

void TServerData::FolderLoop() noexcept {
    std::unique_lock lock(folderMutex_);
    for (;;) {
        folderWake_.wait(lock, [this] { return foldWanted_ || folderStop_; });
        if (folderStop_) {
            return;
        }
        foldWanted_ = false;
        lock.unlock();
        if (!IsMirror() && !settingsUnusable_ && journal_.Size() > FoldThreshold()) {
            // Failures are the event log's and the refusal's business.
            SaveSettingsFile();
        }
        lock.lock();
    }
}

bool TServerData::MakeChangesDurable(const SettingsChanges& changes) {
    if (changes.Empty()) {
        return true;
    }
    const auto storage = Storage();
    std::uint64_t ticket = 0;
    {
        const std::unique_lock lock(*storage);
        try {
            ticket = JournalChanges(changes);
        } catch (...) {
            // What the change keeps when refused waits for the next save.
            modified_ = true;
            changes.RollBack(*storage);
            throw;
        }
    }
    if (ticket == 0) {
        modified_ = true;
    }
    if (MakeSettingsDurable(ticket)) {
        return true;
    }
    // Nothing of a refused change stays, not in memory either, but for what
    // it keeps (SettingsChanges::Keeping), which waits for the next save.
    modified_ = true;
    const std::unique_lock lock(*storage);
    changes.RollBack(*storage);
    return false;
}

void TServerData::CommitChangesLocked(SettingsChanges& changes) {
    if (changes.Empty() || IsMirror()) {
        changes.Settle();
        return;
    }
    try {
        // The key file passwords of the server options live in the
        // certificate store.
        if (!SaveCertStore()) {
            throw Exception(DurabilityFailureText());
        }
        const std::uint64_t ticket = JournalChanges(changes);
        if (ticket == 0) {
            WriteSettingsFile(*Storage());
        } else {
            journal_.WaitDurable(ticket);
            journalHolds_ = true;
        }
    } catch (const std::exception& e) {
        if (!PostponedForDescriptors(e)) {
            RefuseChangesAfter(e);
        }
        changes.RollBack(*Storage());
        throw Exception(SaveFailureCause(e));
    }
    changes.Settle();
}

void TServerData::FoldJournal() noexcept {
    if (journalHolds_ && !IsMirror() && !settingsUnusable_) {
        try {
            SaveSettingsFile();
        } catch (const std::exception&) {
            // The journal keeps the changes; the next push tries again.
        }
    }
}

bool TServerData::MakeSettingsDurable() noexcept {
    if (IsMirror()) {
        return true;
    }
    std::unique_lock lock(durable_);
    const std::uint64_t ticket = ++durableAsked_;
    if (durableWriting_) {
        // A write may be waiting for its company.
        durableDone_.notify_all();
    }
    // A write that began before this caller's change may have missed it:
    // only one that begins after the ticket counts.
    while (durableWritten_ < ticket && durableFailed_ < ticket) {
        if (!durableWriting_) {
            durableWriting_ = true;
            // Company for this write: the changes under way now (waiting
            // for the storage lock the last write held, most of them), and
            // as many callers as the last write served, who are likely on
            // their way with their next change. It waits half as long as the
            // last write took at most, so a lone caller never waits and many
            // share one write.
            const std::uint64_t done = std::max(durableWritten_, durableFailed_);
            const std::size_t waitFor = changeRound_++ % 2;
            durableDone_.wait_for(lock, std::min(lastDurableWrite_ / 2, kChangesJoinWithin), [&] {
                return changesUnderWay_[waitFor] == 0 && durableAsked_ - done >= lastDurableBatch_;
            });
            const std::uint64_t batch = durableAsked_;
            lock.unlock();
            const auto started = std::chrono::steady_clock::now();
            const bool written = WriteDurableBatch();
            const auto took = std::chrono::steady_clock::now() - started;
            lock.lock();
            durableWriting_ = false;
            (written ? durableWritten_ : durableFailed_) = batch;
            lastDurableBatch_ = batch - done;
            lastDurableWrite_ = std::chrono::duration_cast<std::chrono::milliseconds>(took);
            durableDone_.notify_all();
            return written;
        }
        durableDone_.wait(lock);
    }
    return durableWritten_ >= ticket;
}

bool TServerData::MakeSharedLinksDurable() noexcept {
    return SaveSharedLinks(false);
}

bool TServerData::SaveSharedLinks(bool prune) noexcept {
    const auto links = SharedLinks();
    try {
        const std::lock_guard lock(*links);
        if (!links->Modified()) {
            return true;
        }
        if (prune) {
            links->PruneExpired();
        }
        links->SaveToFile(DataFolder() / kSharedLinksFile);
    } catch (const std::exception& e) {
        if (!PostponedForDescriptors(e)) {
            RefuseChangesAfter(e);
        }
        return false;
    }
    return true;
}

void TServerData::SaveInfo() {
    SaveCertStore();
    SaveSharedLinks(true);
    // A mirror takes its settings from the principal and never writes them;
    // settings that could not be read are never written over their file.
    // While changes are refused the file is written anyway: that save tells
    // whether the disk takes writes again. A journal that holds records is
    // folded, so that a clean stop leaves the whole settings in the file.
    if ((modified_ || journalHolds_ || refusingChanges_) && !IsMirror() && !settingsUnusable_) {
        SaveSettingsFile();
    }
}

void TServerData::WriteSideFile(const fs::path& file, const std::function<void()>& write) {
    try {
        write();
    } catch (const std::exception& e) {
        try {
            LogErrorText(FormatText(texts_.Text("strSideFileRefused"),
                                    {file.filename().string(), e.what()}));
        } catch (const std::exception&) {
        }
        throw Exception(SaveFailureCause(e));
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

bool TServerData::PostponedForDescriptors(const std::exception& failure) noexcept {
    if (!IsDescriptorShortage(failure)) {
        return false;
    }
    saveRoundFailed_ = true;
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
    saveRoundFailed_ = false;
    SaveCertStore();
    SaveSharedLinks(true);
    // A journal that holds the changes is folded once it is as large as
    // the file, by its own thread; while changes are refused the file is
    // written anyway, to learn whether the disk takes writes again.
    const bool journalFull = journalReady_ && journal_.Size() > FoldThreshold();
    if ((modified_ || refusingChanges_ || journalFull) && !IsMirror() && !settingsUnusable_) {
        SaveSettingsFile();
    }
    databases_.SaveFileObjects(TDatabaseStorage::SaveRound::AutoSave);
    SaveSyncContainer();
    EndSaveRound();
}

void TServerData::SaveAtStop() {
    saveRoundFailed_ = false;
    databases_.StopFolds();
    databases_.SaveFileObjects(TDatabaseStorage::SaveRound::Stop);
    SaveInfo();
    SaveSyncContainer();
    EndSaveRound();
    databases_.ReleaseDatabases();
}

void TServerData::EndSaveRound() noexcept {
    // Every file of the round was written: the disk takes writes again.
    if (!saveRoundFailed_) {
        AcceptChanges();
    }
}

}  // namespace cv
