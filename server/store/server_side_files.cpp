#include "server/store/server_data.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/model/policy_container.h"
#include "common/model/sync_files.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/store/store_paths.h"

// The files the server keeps beside its settings and writes whole: the
// administrator's default client policy and the mirror's list of files.

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSyncListFile = "sync_srv.cfg";
constexpr std::string_view kDefaultPolicyFile = "default.localpolicy";
// A mirror writes its list after this many received objects, or when the
// last write is this old.
constexpr unsigned kReceiptBatch = 256;
constexpr auto kReceiptBatchAge = std::chrono::seconds(2);

}  // namespace

void TServerData::LoadDefaultPolicy() {
    const fs::path file = DataFolder() / kDefaultPolicyFile;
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
        // An empty policy takes its place, and a save from the console
        // replaces the file: the one read is kept aside.
        ReportDamagedSideFile(file, e);
        auto empty = std::make_shared<TPolicyContainer>();
        empty->Active = true;
        policy_ = std::move(empty);
    }
}

void TServerData::PutDefaultPolicy(const TPolicyContainer& source) {
    // Readers may hold the current container: the stamped copy replaces it.
    auto policy = std::make_shared<TPolicyContainer>();
    policy->Assign(source);
    policy->Token = std::string(Storage()->AdminHash());
    policy->TimeStamp = Now();
    const fs::path file = DataFolder() / kDefaultPolicyFile;
    WriteSideFile(file, [&] { policy->SaveToFile(file); });
    policy_ = std::move(policy);
    // The file holds it: a list that cannot take it now gets it with the
    // next save.
    try {
        SyncContainer()->UpdateLocal(kSyncPolicyFile, sftConfigFile);
    } catch (const std::exception& e) {
        modified_ = true;
        log_.LogMessage(
            std::string("The saved client policy could not be listed for the mirror (") + e.what() +
                "); the next save lists it.",
            EventType::Warning, EventCategory::Settings, kEventIdWarning);
    }
}

bool TServerData::SaveDefaultPolicy() {
    try {
        PutDefaultPolicy(*PolicyContainer());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void TServerData::LoadSyncContainer() {
    RemoveSaveLeftovers();
    const TSyncMerge merge = IsMirror()                  ? TSyncMerge::Mirror
                             : settings_.MirrorRole == 1 ? TSyncMerge::Principal
                                                         : TSyncMerge::Standalone;
    auto sync = std::make_shared<TSyncFileContainer>(programFolder_);
    const fs::path syncFile = DataFolder() / kSyncListFile;
    try {
        const std::lock_guard lock(*sync);
        sync->LoadFromFile(syncFile);
    } catch (const std::exception& e) {
        // Kept aside before the merge below marks the list for writing; an
        // empty list makes a principal push everything again.
        ReportDamagedSideFile(syncFile, e);
        sync = std::make_shared<TSyncFileContainer>(programFolder_);
    }
    try {
        const std::lock_guard lock(*sync);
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
            sync->SaveToFile(DataFolder() / kSyncListFile);
        }
        const std::lock_guard batch(syncBatch_);
        unsavedReceipts_ = 0;
        syncSavedAt_ = std::chrono::steady_clock::now();
    } catch (const std::exception& e) {
        if (!PostponedForDescriptors(e)) {
            RefuseChangesAfter(e);
        }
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

}  // namespace cv
