/*
 * Carries out the writes a request's changes need, databases first and settings after them, and
 * passes the immediate writes of single steps on to the store. Operations add to the list of
 * changed databases and to the named settings; the commit calls then hand both to TServerData.
 * Where the store reports a refusal as false, Commit and CommitSharedLinksNow turn it into an
 * exception with the store's own failure text. A flag set between the two stages of Commit tells
 * the failure path how far it got.
 */
#include "server/store/commit/request_commit.h"

#include <utility>

#include "common/model/file_objects.h"
#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "server/store/server_data.h"

namespace cv {

void RequestCommit::DatabaseChanged(std::shared_ptr<TCRVFileObject> database,
                                    std::uint64_t change) {
    for (ChangedDatabase& changed : databases_) {
        // Matched by the object itself, so a database has one entry however often it changes:
        // after changes 5 and 8 the entry holds 8.
        if (changed.database == database) {
            changed.change = change;
            return;
        }
    }
    databases_.push_back({std::move(database), change});
}

void RequestCommit::CommitDatabases(TServerData& data) {
    // The list is emptied before the first write, so that CommitWhatStays, called after a throw
    // from here, does not try the same changes again.
    const std::vector<ChangedDatabase> pending = std::exchange(databases_, {});
    for (const ChangedDatabase& one : pending) {
        data.Databases().MakeChangeDurable(*one.database, one.change);
    }
}

void RequestCommit::Commit(TServerData& data) {
    CommitDatabases(data);
    if (wholeSettings_) {
        // Before the record: a refusal takes back what the request named,
        // as for any failure before the settings' commit.
        wholeSettings_ = false;
        data.SetModified();
        if (!data.MakeSettingsDurable()) {
            throw Exception(data.DurabilityFailureText());
        }
    }
    // Set before the write: once the record is tried, the outcome of the named settings is the
    // commit's own. A throw further up leaves it false, and the caller still has to take the
    // settings back.
    settingsCommitted_ = true;
    if (!data.MakeChangesDurable(settings_)) {
        throw Exception(data.DurabilityFailureText());
    }
}

void RequestCommit::CommitWhatStays(TServerData& data) noexcept {
    try {
        CommitDatabases(data);
        // With no kept object there is nothing to record, as the others were taken back before
        // this call.
        if (!settingsCommitted_ && settings_.KeepsAny()) {
            data.MakeChangesDurable(settings_);
        }
    } catch (const std::exception&) {
    }
}

void RequestCommit::CommitSettingsNow(TServerData& data) {
    data.CommitChangesLocked(settings_);
}

void RequestCommit::WriteWholeSettingsNow(TServerData& data) {
    data.SaveSettingsLocked();
}

void RequestCommit::WriteSideFile(TServerData& data, const std::filesystem::path& file,
                                  const std::function<void()>& write) {
    data.WriteSideFile(file, write);
}

void RequestCommit::PutClientPolicy(TServerData& data, const TPolicyContainer& policy) {
    data.PutDefaultPolicy(policy);
}

void RequestCommit::RestampClientPolicy(TServerData& data) noexcept {
    try {
        data.SaveDefaultPolicy();
    } catch (const std::exception&) {
        // Out of memory for the copy: the file keeps the policy as it was.
    }
}

void RequestCommit::CommitSharedLinksNow(TServerData& data) {
    if (!data.MakeSharedLinksDurable()) {
        throw Exception(data.DurabilityFailureText());
    }
}

void RequestCommit::MirrorObjectReceived(TServerData& data) {
    data.SaveSyncContainerInBatches();
}

void RequestCommit::StoreReceivedSettings(TServerData& data,
                                          std::span<const std::uint8_t> content) {
    data.StoreReceivedSettings(content);
}

void RequestCommit::WriteWholeFile(const std::filesystem::path& file,
                                   const std::function<void(Stream&)>& write) {
    SafeWriteFile(file, write);
}

void RequestCommit::WriteWholeFile(const std::filesystem::path& file,
                                   std::span<const std::uint8_t> content, unsigned mode) {
    SafeWriteFile(file, content, mode);
}

}  // namespace cv
