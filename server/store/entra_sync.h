#pragma once
// Keeps the server's users and groups that come from Entra ID tenants and
// from OpenID Connect providers in step with their directories: a periodic
// run over every tenant, and single refreshes of one user or group.
//
// As for Active Directory, the directory is read without the storage lock
// and each object's changes are then made under the exclusive lock. A read
// that fails changes nothing: an object is disabled or removed only when the
// directory lists it among its deleted objects or answers that it is not
// there (404). Existing accounts keep their other sign-in modes: the
// directory's bit is added, never put in place of the others. Refresh tokens
// the identity platform rotates are stored back into the tenant at once.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "server/store/directory_sync_action.h"

namespace cv {

class TAzureTenant;
class TCRVGroupObject;
class TCRVUserObject;
class TCVGraphConnector;
class TOidcConnector;
class TServerData;

class TEntraSynchronizer {
  public:
    // The Graph connector is shared by the runs and the single refreshes;
    // this class serialises its use.
    TEntraSynchronizer(TServerData& data, TCVGraphConnector& graph) : data_(data), graph_(graph) {}
    TEntraSynchronizer(const TEntraSynchronizer&) = delete;
    TEntraSynchronizer& operator=(const TEntraSynchronizer&) = delete;

    // One run over all tenants, last to first. Nothing happens on a mirror or
    // while another run is going on. Never raises; failures go to the event
    // log. A tenant whose token cannot be refreshed is skipped.
    void SynchronizeAzure() noexcept;
    bool Busy() const noexcept { return busy_.load(); }
    // Loads the identity platform's discovery document for all organisations
    // into the connector, which waits for a run in progress; false with the
    // connector's message.
    bool LoadPlatformConfig(std::string& error);

    // Single refreshes of an Entra object: the tenant's credentials are
    // loaded and its token refreshed first. Raise with the connector's
    // message when the object is not linked or a read fails. storageLocked:
    // the caller holds the storage's lock exclusively. What they change (a
    // rotated token too, also when they raise) is named in changes, for the
    // caller to make durable.
    void SyncGroupWithAzure(const std::shared_ptr<TCRVGroupObject>& group, bool storageLocked,
                            DirectoryRoundChanges& changes);
    void SyncUserWithAzure(const std::shared_ptr<TCRVUserObject>& user, bool storageLocked,
                           DirectoryRoundChanges& changes);
    // Single refreshes of a provider's object with a connector that holds an
    // application token.
    void SyncGroupWithOidc(TOidcConnector& connector, const std::shared_ptr<TCRVGroupObject>& group,
                           bool storageLocked, DirectoryRoundChanges& changes);
    void SyncUserWithOidc(TOidcConnector& connector, const std::shared_ptr<TCRVUserObject>& user,
                          bool storageLocked, DirectoryRoundChanges& changes);

  private:
    // The addresses and authorities of the settings in effect now.
    void ApplySettings();
    // Loads the tenant into the connector and refreshes its token, storing
    // rotated tokens back (kept in round); false with the connector's
    // LastError.
    bool OpenTenant(const std::shared_ptr<TAzureTenant>& tenant, bool storageLocked,
                    DirectoryRoundChanges& round);
    void OpenTenantOf(std::string_view tenantId, bool storageLocked, DirectoryRoundChanges& round);
    void SyncAzureGroup(const std::shared_ptr<TCRVGroupObject>& group, bool storageLocked,
                        DirectoryRoundChanges& round);
    void SyncAzureUser(const std::shared_ptr<TCRVUserObject>& user, bool storageLocked,
                       DirectoryRoundChanges& round);
    void SyncAllAzureGroups();
    void SyncAllAzureUsers();

    TServerData& data_;
    TCVGraphConnector& graph_;
    std::mutex graphLock_;
    // What the run under way changed; under graphLock_.
    DirectoryRoundChanges round_;
    std::atomic<bool> busy_{false};
};

}  // namespace cv
