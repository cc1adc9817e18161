#pragma once
// A server's data layer on a fresh base folder: the logs, texts and settings
// it needs, and a TServerData that a test can stop and start again on the
// same folder.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/passfile.h"
#include "platform/event_log.h"
#include "platform/safe_write.h"
#include "server/core/audit_log.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/text_store.h"
#include "server/store/commit/database_changes.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/server_data.h"
#include "support/hosted_database.h"
#include "support/temp_folder.h"

namespace cv::test {

// What the data layer asked of the rest of the server.
class RecordingDataEvents final : public TServerDataEvents {
  public:
    void StopOwnService(int exitCode) override { stops.push_back(exitCode); }
    void RaiseAlert(std::int32_t alertType, const std::string& message,
                    const std::shared_ptr<TCRVFileObject>&, const std::string& param,
                    bool) override {
        alerts.push_back(std::to_string(alertType) + "|" + message + "|" + param);
    }

    std::vector<int> stops;
    std::vector<std::string> alerts;  // "type|message|param"
};

class StoreEnv {
  public:
    StoreEnv() : StoreEnv(std::nullopt) {}
    // On a folder that outlives this object (a child process's view of its
    // parent's folder).
    explicit StoreEnv(std::optional<std::filesystem::path> base)
        : base_(base ? *base : folder_.emplace().Path()),
          log_(events_, base_),
          audit_(log_, texts_, "testhost", 1),
          settings_(base_ / "") {
        settings_.InitialAdminPassword = "Initial-Admin-1";
        EnsureDirectory(base_ / "Data");
        audit_.OpenLogFile({.folder = base_ / "Logs", .mode = 0});
    }
    ~StoreEnv() { data_.reset(); }

    // A new data layer loaded as the server loads it at start.
    TServerData& Start(TServerDataEvents& events = NoServerDataEvents()) {
        data_ = std::make_unique<TServerData>(base_, settings_, log_, texts_, audit_, events);
        data_->LoadAtStart();
        EnsureDirectory(settings_.StorageDir);
        data_->LoadSyncContainer();
        return *data_;
    }
    // Saves as the server's stop does, and drops the layer.
    void Stop() {
        data_->SaveAtStop();
        data_.reset();
    }
    // Drops the layer without the stop's save, as a killed process ends.
    void Kill() { data_.reset(); }
    TServerData& Data() { return *data_; }

    bool Logged(std::string_view part) const {
        for (const auto& entry : events_.Entries()) {
            if (entry.text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::size_t CountLogged(std::string_view part) const {
        std::size_t n = 0;
        for (const auto& entry : events_.Entries()) {
            n += entry.text.find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    std::string AuditText() const {
        std::string text;
        for (const auto& file : std::filesystem::directory_iterator(base_ / "Logs")) {
            text += ReadTextFile(file.path());
        }
        return text;
    }

    const std::filesystem::path& Base() const { return base_; }
    std::filesystem::path StorageDir() const { return settings_.StorageDir; }
    TServerSettings& Settings() { return settings_; }
    MemoryEventLog& Events() { return events_; }

  private:
    std::optional<TempFolder> folder_;
    std::filesystem::path base_;
    MemoryEventLog events_;
    ServerLog log_;
    TextStore texts_;
    AuditLog audit_;
    TServerSettings settings_;
    std::unique_ptr<TServerData> data_;
};

// A database object in the storage with a key of its own.
inline std::shared_ptr<TCRVFileObject> AddFileObject(TCRVServerSettingsStorage& storage,
                                                     const std::string& name,
                                                     std::uint8_t keyByte = 7) {
    const TKey256 key = test::SteppedKey(keyByte, 1);
    auto fileObj = test::HostedDatabase(name, key);
    storage.FileObjects().Append(fileObj);
    return fileObj;
}

// An account's full name changed on the steps of a request on the journal
// road: the change under the lock with the account named first, its record
// queued, the wait for the sync, and the change taken back when it was
// refused. Whether it was answered; journalled tells whether a record was
// queued at all.
inline bool ChangeFullName(TServerData& data, const std::string& name, const std::string& fullName,
                           bool* journalled = nullptr) {
    const auto storage = data.Storage();
    SettingsChanges changes;
    std::uint64_t ticket = 0;
    {
        const std::unique_lock lock(*storage);
        const auto user = storage->Users().FindByName(name);
        changes.Changing(*storage, SettingsChanges::Kind::Account, user->ID());
        user->SetFullName(fullName);
        ticket = data.JournalChanges(changes);
    }
    if (journalled != nullptr) {
        *journalled = ticket != 0;
    }
    if (data.MakeSettingsDurable(ticket)) {
        return true;
    }
    const std::unique_lock lock(*storage);
    changes.RollBack(*storage);
    return false;
}

// An entry added to an open database as a request adds it: changed under
// the lock, its record noted there, and durable before the answer.
inline void AddEntryDurably(TServerData& data, TCRVFileObject& fileObj, const std::string& name) {
    std::uint64_t change = 0;
    {
        const std::lock_guard lock(fileObj);
        TInfo2Item& item = fileObj.FileData()->Passwords().Add();
        item.ID = name;
        DatabaseChanges changes;
        changes.Touch(item.FingerPrint);
        change = data.Databases().NoteChange(fileObj, changes);
    }
    data.Databases().MakeChangeDurable(fileObj, change);
}

// The names of the top-level entries of a database.
inline std::vector<std::string> EntryNames(const TPassFile& db) {
    std::vector<std::string> names;
    for (const TInfo2Item& item : db.Passwords()) {
        names.push_back(item.ID);
    }
    return names;
}

}  // namespace cv::test
