#pragma once
// What every directory synchronisation (Active Directory, Entra ID, identity
// providers) does with an object: its audit lines, and the setting's action
// for an object its directory no longer has.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/secure.h"
#include "server/store/commit/settings_changes.h"

namespace cv {

class TCRVServerSettingsStorage;
class TCrvAdObject;
class TServerData;

// An audit line of facility 3, severity 6, with the text of textKey as reason.
void AuditDirectoryChange(TServerData& data, std::uint16_t eventId, const TCrvAdObject& object,
                          std::string_view textKey);

// What a synchronisation round changed, named as it goes, so that the round
// costs a record of those objects in the settings journal and not a write of
// the whole file. A round's changes stay in memory when the disk refuses
// them (SettingsChanges::Keeping): the directory tells them again, and
// taking them back could undo what administrators changed between the
// round's steps.
//
// A single refresh a request asked for makes its changes under one hold of
// the storage's exclusive lock, so they are named before they are made
// (SettingsChanges::Changing) and the request takes them back when the disk
// refuses its record; only what must stay (a rotated token) is kept.
struct DirectoryRoundChanges {
    DirectoryRoundChanges() = default;
    // A request's refresh of the storage's objects; the storage must outlive it.
    explicit DirectoryRoundChanges(const TCRVServerSettingsStorage& storage) : request(&storage) {}

    SettingsChanges named;
    // A change that could not be named (memory ran out): the whole file is
    // written.
    bool wholeFile = false;
    // The storage of a request's refresh; null for a round.
    const TCRVServerSettingsStorage* request = nullptr;

    // Under the storage's exclusive lock, before the change (a new object
    // before it is added).
    void Changed(const TCrvAdObject& object, bool isUser);
    // The same once the change is made, with the object's form from before.
    void ChangedFrom(const TCrvAdObject& object, bool isUser, const SecureBytes& before);
    // The record a request's refresh commits a private database with
    // (TDatabaseStorage); null for a round, whose databases go with a record
    // of their own.
    SettingsChanges* RequestRecord() noexcept { return request != nullptr ? &named : nullptr; }
    // On disk before it returns; the event log says why when it is not.
    void MakeDurable(TServerData& data) const;
};

// A synchroniser's claim on its one round at a time: none on a mirror,
// which takes its accounts from its principal, and none while the last
// round still runs. The claim ends with this object.
class DirectoryRoundClaim {
  public:
    // Both must outlive the claim.
    DirectoryRoundClaim(const TServerData& data, std::atomic<bool>& busy) noexcept;
    ~DirectoryRoundClaim();
    DirectoryRoundClaim(const DirectoryRoundClaim&) = delete;
    DirectoryRoundClaim& operator=(const DirectoryRoundClaim&) = delete;

    // False: no round may run now.
    explicit operator bool() const noexcept { return busy_ != nullptr; }

  private:
    // The flag this claim set; null when it set none.
    std::atomic<bool>* busy_;
};

// An object a round refreshes, named for the round only when the refresh
// changed it, so that a round that finds the directory as it was records
// nothing. Made and ended under the storage's exclusive lock.
class DirectoryObjectWatch {
  public:
    DirectoryObjectWatch(DirectoryRoundChanges& round, TCrvAdObject& object, bool isUser);
    ~DirectoryObjectWatch();
    DirectoryObjectWatch(const DirectoryObjectWatch&) = delete;
    DirectoryObjectWatch& operator=(const DirectoryObjectWatch&) = delete;

  private:
    DirectoryRoundChanges& round_;
    TCrvAdObject& object_;
    bool isUser_;
    SecureBytes before_;
};

// action dsaDisable disables the object, dsaDelete removes it (a user with its
// private database), anything else leaves it. The caller holds the storage's
// lock exclusively.
void ApplyDirectoryDeletion(TServerData& data, TCrvAdObject& object, bool isUser,
                            std::int32_t action, DirectoryRoundChanges& round);

}  // namespace cv
