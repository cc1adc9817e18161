#pragma once
// Keeps the server's users and groups that are linked to Active Directory in
// step with the directory: names, descriptions, mail, departments, principal
// and down-level names, the disabled state and memberships are copied; new
// members of linked groups are created; objects deleted in the directory are
// disabled or deleted by the ADSyncAction setting.
//
// The directory is read without the storage lock; each object's changes are
// then made under the storage's exclusive lock, so connections never see a
// collection change under them, and an account a connection holds stays
// valid after it is removed (accounts are shared). A failed directory read
// changes nothing: only an object the directory reports among its deleted
// objects is ever disabled or deleted.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

class Directory;
class TCrvAdObject;
class TCRVGroupObject;
class TCRVUserObject;
class TServerData;
struct DirectoryRoundChanges;
struct DirectoryEntry;
struct LdapBindOptions;

class TADSynchronizer {
  public:
    explicit TADSynchronizer(TServerData& data) : data_(data) {}
    TADSynchronizer(const TADSynchronizer&) = delete;
    TADSynchronizer& operator=(const TADSynchronizer&) = delete;

    // What the synchronisation timer's worker thread runs: connects to the
    // directory the settings name (the storage's ADServer, UseSSLforLDAP,
    // LDAPCAFile) and runs SynchronizeAD. Never raises; never call it on the
    // main loop.
    void RunADSync() noexcept;
    // One whole run over this directory. Nothing happens on a mirror or while
    // another run is going on. Never raises; failures go to the event log.
    void SynchronizeAD(Directory& directory) noexcept;
    bool Busy() const noexcept { return busy_.load(); }

    // Refreshes one group / user (the console's single refresh). Raises when
    // the object is not linked, or cannot be read and is not among the
    // deleted objects of the latest run. storageLocked: the caller holds the
    // storage's lock exclusively. What it changes is named in changes, for
    // the caller to make durable.
    void SyncGroupWithAD(Directory& directory, const std::shared_ptr<TCRVGroupObject>& group,
                         bool storageLocked, DirectoryRoundChanges& changes);
    void SyncUserWithAD(Directory& directory, const std::shared_ptr<TCRVUserObject>& user,
                        bool storageLocked, DirectoryRoundChanges& changes);

    // Refills the list of deleted objects' GUIDs (lower-case hex, sorted).
    void LoadDeletedADObjects(Directory& directory);
    std::vector<std::string> DeletedObjects() const;

    // The IDs of the server groups whose directory objects the entry's
    // memberOf names; names that cannot be opened and unknown groups are
    // skipped. The caller holds the storage's lock (shared at least).
    std::vector<std::string> ResolveADMemberOf(Directory& directory, const DirectoryEntry& entry);

    // Binds to the directory the settings name, as RunADSync does, and hands
    // it to run. Raises EDirectory when no directory server is configured or
    // the bind fails, and whatever run raises.
    static void WithConfiguredDirectory(const TServerData& data,
                                        const std::function<void(Directory&)>& run);

  private:
    static LdapBindOptions BindOptionsFromSettings(const TServerData& data);
    struct Run;
    struct Fetched;
    struct FetchedGroup;

    void SyncAllADGroups(Run& run);
    void SyncAllADUsers(Run& run);
    void SyncGroup(Run& run, const std::shared_ptr<TCRVGroupObject>& group, bool storageLocked);
    void SyncUser(Run& run, const std::shared_ptr<TCRVUserObject>& user, bool storageLocked);
    Fetched Fetch(Run& run, const DirectoryEntry& entry, bool isUser);
    bool IsDeleted(std::string_view guid) const;
    void UpdateFromAD(TCrvAdObject& object, const Fetched& fetched, bool isUser);
    void AddADGroupMembers(const FetchedGroup& fetched, TCRVGroupObject& group,
                           DirectoryRoundChanges& round);

    TServerData& data_;
    std::atomic<bool> busy_{false};
    mutable std::mutex deletedLock_;
    std::vector<std::string> deleted_;
};

}  // namespace cv
