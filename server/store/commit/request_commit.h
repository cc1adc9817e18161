#pragma once
// What one request changed in both stores, carried in the call from the kit
// that runs the request down to every operation that changes something: the
// settings objects it names before it changes each (SettingsChanges) and the
// databases whose items or lists it changed, each with the number of its last
// change there. Operations only name what they change; the kit commits it
// (Commit) once the request holds no lock, and answers after that. No state
// of a request lives anywhere else, so a request's work may run on any
// thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "server/store/commit/settings_changes.h"

namespace cv {

class Stream;
class TCRVFileObject;
class TPolicyContainer;
class TServerData;

class RequestCommit {
  public:
    // The settings objects the request named.
    SettingsChanges& Settings() noexcept { return settings_; }
    const SettingsChanges& Settings() const noexcept { return settings_; }

    // The database's change numbered `change` (TDatabaseStorage::NoteChange)
    // is the request's latest there. The caller holds the database object's
    // lock, right after the change.
    void DatabaseChanged(std::shared_ptr<TCRVFileObject> database, std::uint64_t change);
    bool ChangedDatabases() const noexcept { return !databases_.empty(); }

    // The request changed settings it could not name (a directory refresh
    // that ran out of memory for the list): the whole settings file is
    // written for it.
    void WholeSettingsFile() noexcept { wholeSettings_ = true; }

    // Once the request holds no lock, before its answer: every database
    // change it made, then the settings it named (their record, or the whole
    // file). Returns once all is durable; raises the cause, fit for the
    // reply, when the disk refused a part. The settings are then taken back
    // from memory (but for what they keep, SettingsChanges::Keeping); a
    // database holds only what was durable.
    void Commit(TServerData& data);
    // After the request failed, and what it named in the settings was taken
    // back: what it changed all the same (a database change made before the
    // failure, a failed sign-in's count) is made durable before the failure
    // is answered. A failure to write it leaves the answer as it is.
    void CommitWhatStays(TServerData& data) noexcept;
    // Commit got as far as the settings: what they named is settled or was
    // taken back by the commit, and must not be taken back again.
    bool SettingsCommitted() const noexcept { return settingsCommitted_; }

    // The databases alone, as Commit does them first. Each change is
    // committed once, so a second call commits only what changed since.
    void CommitDatabases(TServerData& data);

    // ---- The roads a step takes at once, because its next step (a mail,
    // a folder put in place, the running server following) must not come
    // before the write. Each raises with the cause fit for the reply when
    // the disk refused it.

    // The settings named so far, their record synced under the exclusive
    // storage lock (TServerData::CommitChangesLocked): taken back when
    // refused, settled when not.
    void CommitSettingsNow(TServerData& data);
    // The whole settings file under the exclusive storage lock, for a new
    // key the databases hold already (TServerData::SaveSettingsLocked); the
    // caller puts the old key back when this raises.
    void WriteWholeSettingsNow(TServerData& data);
    // A file a change keeps beside the settings (the server options' file),
    // written before the change is in force (TServerData::WriteSideFile).
    void WriteSideFile(TServerData& data, const std::filesystem::path& file,
                       const std::function<void()>& write);
    // The client policy, in force only once its file holds it.
    void PutClientPolicy(TServerData& data, const TPolicyContainer& policy);
    // The client policy in force stamped and written again, for a new
    // administrator's key; a refusal is in the event log and the policy
    // stays as it was on disk.
    void RestampClientPolicy(TServerData& data) noexcept;
    // The shared links, synced once they changed: a link's address or
    // opening is answered only after them.
    void CommitSharedLinksNow(TServerData& data);
    // A mirror's list after a received object, written in batches.
    void MirrorObjectReceived(TServerData& data);
    // A mirror's settings file as its principal sent it, with its digest.
    void StoreReceivedSettings(TServerData& data, std::span<const std::uint8_t> content);
    // A file of its own, whole or absent (temporary file, sync, rename),
    // that no record names: an entry's document, a received mirror file, a
    // REST icon or image. The file gets exactly the permission bits given.
    static void WriteWholeFile(const std::filesystem::path& file,
                               const std::function<void(Stream&)>& write);
    static void WriteWholeFile(const std::filesystem::path& file,
                               std::span<const std::uint8_t> content, unsigned mode = 0600);

  private:
    struct ChangedDatabase {
        std::shared_ptr<TCRVFileObject> database;
        std::uint64_t change = 0;
    };
    SettingsChanges settings_;
    std::vector<ChangedDatabase> databases_;
    bool wholeSettings_ = false;
    bool settingsCommitted_ = false;
};

}  // namespace cv
