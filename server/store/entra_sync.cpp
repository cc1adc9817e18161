/*
 * Refreshes users and groups linked to Entra ID or an OpenID Connect provider from their
 * directory. A refresh has three steps: read the object's directory id under the storage lock,
 * collect the directory's answers in a Fetched, then apply them in one go under the exclusive lock
 * through an EntraApplier. SynchronizeAzure does this for the linked objects of each tenant it can
 * open, the SyncGroupWith and SyncUserWith methods for a single object. The Entra paths share
 * graph_, so graphLock_ must be held and OpenTenant must have succeeded before an object is
 * synchronised.
 */
#include "server/store/entra_sync.h"

#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "common/model/azure_tenants.h"
#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/oidc/graph_connector.h"
#include "common/oidc/oidc_connector.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/text.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/text_store.h"
#include "server/store/directory_sync_action.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

using EntraExclusive = std::unique_lock<TCRVServerSettingsStorage>;
using EntraShared = std::shared_lock<TCRVServerSettingsStorage>;

// Locks the storage, or returns an empty optional when the caller says it holds the lock already,
// so that one thread does not lock the same storage twice. The result must be kept in a variable,
// because the lock is released when the optional is destroyed. A caller passing true must hold the
// lock exclusively, as the same flag also stands in for the exclusive locks.
template <class Lock>
std::optional<Lock> EntraLockUnless(bool held, TCRVServerSettingsStorage& storage) {
    if (held) {
        return std::nullopt;
    }
    return std::optional<Lock>(std::in_place, storage);
}

constexpr std::string_view kNoOidcSync =
    "This object does not support synchronization with Identity Provider.";

// What a refresh of one object learnt from the directory; applied under the
// exclusive lock in one go.
struct DirectoryUser {
    std::string id;
    std::string name;
    bool enabled = true;
    std::string department;
    std::string fullName;
    std::string email;
    std::string mobile;
    std::string upn;
    std::string type;
};

struct DirectoryGroup {
    std::string id;
    std::string name;
    std::string description;
    std::string email;
};

// When gone is set, the other fields are not looked at. An unset optional means that part was not
// read, and it is left as it is. For memberOf this differs from an empty list: unset keeps the
// user's memberships, while an empty list removes those of the user's tenant.
struct Fetched {
    bool gone = false;
    std::optional<DirectoryGroup> group;
    std::optional<DirectoryUser> user;
    std::optional<std::vector<DirectoryGroup>> subGroups;
    std::optional<std::vector<DirectoryUser>> members;
    std::optional<std::vector<std::string>> memberOf;
};

// The values are matched to DirectoryUser by position, so a field added or moved there must be
// moved here and in FromOidc as well. The on-premises account name is preferred as the name; a
// user without one gets the user principal name.
DirectoryUser FromAzure(const TAzureUser& user) {
    return {user.id,
            user.onPremisesSamAccountName.empty() ? user.userPrincipalName
                                                  : user.onPremisesSamAccountName,
            user.accountEnabled,
            user.department,
            user.displayName,
            user.mail,
            user.mobilePhone,
            user.userPrincipalName,
            user.userType};
}

// A group without an on-premises account name goes by its display name.
DirectoryGroup FromAzure(const TAzureGroup& group) {
    return {
        group.id,
        group.onPremisesSamAccountName.empty() ? group.displayName : group.onPremisesSamAccountName,
        group.description, group.mail};
}

// First name "Ann" and last name "Lee" give "Ann Lee"; when one of them is empty the other stands
// alone, without a space. The last two fields, upn and type, stay empty, and UpdateUser does not
// copy them for this mode.
DirectoryUser FromOidc(const TOidcUser& user) {
    std::string fullName = user.FirstName;
    if (!user.LastName.empty()) {
        fullName += (fullName.empty() ? "" : " ") + user.LastName;
    }
    return {user.id,          user.name, user.Enabled,
            user.Department,  fullName,  user.Email,
            user.MobilePhone, {},        {}};
}

DirectoryGroup FromOidc(const TOidcGroup& group) {
    return {group.id, group.name, group.Description, group.Email};
}

bool SameTenant(std::string_view a, std::string_view b) {
    return SameText(a, b);
}

}  // namespace

// The changes of one refresh, made under the exclusive lock.
class EntraApplier {
  public:
    // Only stores its arguments and takes a reference to the storage, so it can be built before
    // the exclusive lock is taken. The two texts are kept as views and must outlive the applier;
    // the callers pass literals.
    EntraApplier(TServerData& data, DirectoryRoundChanges& round, std::uint32_t mode,
                 std::int32_t action, std::string_view addedText, std::string_view failedText)
        : data_(data),
          round_(round),
          storage_(data.Storage()),
          mode_(mode),
          action_(action),
          addedText_(addedText),
          failedText_(failedText) {}

    void Audit(std::uint16_t eventId, const TCrvAdObject& object, std::string_view textKey) {
        AuditDirectoryChange(data_, eventId, object, textKey);
    }

    void Gone(TCrvAdObject& object, bool isUser) {
        ApplyDirectoryDeletion(data_, object, isUser, action_, round_);
    }

    // A name no other object of the collection has, nor one that passes for
    // another's.
    template <class Items>
    std::string FreeName(const Items& items, const TCrvAdObject* self, const std::string& name) {
        // The object's own id goes into the search so that an object keeping its name does not
        // collide with itself. A taken name becomes a unique one derived from it, and an empty
        // name one derived from "object".
        const auto other = items.FindNameTaken(name, self->ID());
        if (name.empty() || other == nullptr) {
            return name.empty() ? items.GetUniqueName("object") : name;
        }
        return items.GetUniqueName(name);
    }

    // The disabled flag is not touched here, because the callers treat it differently: ApplyUser
    // takes it over from the directory, while AddMembers leaves that of a known member alone.
    void UpdateUser(TCRVUserObject& user, const DirectoryUser& from) {
        user.SetAzureId(from.id);
        user.SetName(FreeName(storage_->Users(), &user, from.name));
        user.SetDepartment(from.department);
        user.SetFullName(from.fullName);
        user.SetEmail(from.email);
        user.SetTelephoneMobile(from.mobile);
        // An account can carry both mode bits. Copying these two for an OpenID Connect refresh
        // would overwrite what Entra ID supplied with empty strings.
        if (mode_ == amEntraId) {
            user.SetAzureUpn(from.upn);
            user.SetAzureType(from.type);
        }
    }

    void UpdateGroup(TCRVGroupObject& group, const DirectoryGroup& from) {
        group.SetAzureId(from.id);
        group.SetName(FreeName(storage_->Groups(), &group, from.name));
        group.SetDescription(from.description);
    }

    // Sub-groups and member users of a refreshed group; new ones are made,
    // known ones gain the membership (memberships are taken away only by the
    // member's own refresh).
    void AddMembers(TCRVGroupObject& group, const Fetched& fetched) {
        // Sub-groups and members belong to the tenant of the refreshed group. They are looked up
        // by tenant and id together, and new ones get that tenant so that the next refresh finds
        // them again.
        const std::string tenant = group.TenantId();
        for (const DirectoryGroup& sub :
             fetched.subGroups.value_or(std::vector<DirectoryGroup>{})) {
            // Guarded one by one: an item that fails is logged and the loop goes on with the next.
            try {
                auto known = storage_->Groups().FindByAzureId(tenant, sub.id);
                const bool added = known == nullptr;
                if (added) {
                    known = std::make_shared<TCRVGroupObject>();
                    known->SetAuthMode(mode_);
                }
                // Declared after known, so it is destroyed first, while the object it refers to
                // still lives. If a later setter throws, the watch still runs during unwinding and
                // names what had already been changed.
                const DirectoryObjectWatch watch(round_, *known, false);
                // The bit is added and not assigned, so a group that also signs in another way
                // keeps its other modes.
                known->SetAuthMode(known->AuthMode() | mode_);
                known->SetTenantId(tenant);
                UpdateGroup(*known, sub);
                known->SetEmail(sub.email);
                known->AddMemberOf(group.ID());
                if (added) {
                    // A new group is named before it joins the collection, and audited last, so a
                    // failed Append leaves no line about a group that was not added.
                    round_.Changed(*known, false);
                    storage_->Groups().Append(known);
                    Audit(706, *known, addedText_);
                }
            } catch (const std::exception& e) {
                Failed(e);
            }
        }
        for (const DirectoryUser& member : fetched.members.value_or(std::vector<DirectoryUser>{})) {
            try {
                auto known = storage_->Users().FindByAzureId(tenant, member.id);
                // A disabled account that is unknown here is not created. A known one goes on and
                // is refreshed, but its disabled flag waits for the user's own refresh.
                if (known == nullptr && !member.enabled) {
                    continue;
                }
                const bool added = known == nullptr;
                if (added) {
                    known = std::make_shared<TCRVUserObject>();
                    known->SetAuthMode(mode_);
                    known->SetCannotChangePass(true);
                    if (mode_ == amOidc) {
                        known->SetDisabled(!member.enabled);
                    }
                }
                const DirectoryObjectWatch watch(round_, *known, true);
                known->SetAuthMode(known->AuthMode() | mode_);
                known->SetTenantId(tenant);
                UpdateUser(*known, member);
                known->AddMemberOf(group.ID());
                if (added) {
                    round_.Changed(*known, true);
                    // The user joins the collection before its private database is made. If making
                    // the database throws, the user stays in the collection, the failure is logged
                    // and the audit line is not written.
                    storage_->Users().Append(known);
                    // Its private database is committed with a request's
                    // record, or with a record of its own.
                    data_.Databases().CreatePrivateDB(*known, round_.RequestRecord());
                    Audit(706, *known, addedText_);
                }
            } catch (const std::exception& e) {
                Failed(e);
            }
        }
    }

    // The user's memberships of this directory follow it; others stay.
    void SetMemberOf(TCRVUserObject& user, const std::vector<std::string>& directoryIds) {
        auto& groups = storage_->Groups();
        auto& memberOf = user.MemberOfGroups();
        // Runs from the back, so that an erase moves only entries already visited. With three
        // entries i takes the values 2, 1 and 0; with none the loop is not entered, as the test
        // reads i before lowering it and the unsigned value is not used after wrapping.
        for (std::size_t i = memberOf.size(); i-- > 0;) {
            const auto group = groups.FindByID(memberOf[i]);
            // Drops memberships whose group no longer exists and those of directory groups in the
            // user's own tenant. Groups without a directory id and groups of other tenants stay.
            if (group == nullptr ||
                (!group->AzureId().empty() && SameTenant(group->TenantId(), user.TenantId()))) {
                memberOf.erase(memberOf.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // The directory's list is then put back. A user in local group L and directory group A,
        // for whom the directory reports A and B, ends in L, A and B. A reported group that is
        // unknown here is skipped, not created.
        for (const std::string& id : directoryIds) {
            if (const auto group = groups.FindByAzureId(user.TenantId(), id)) {
                user.AddMemberOf(group->ID());
            }
        }
    }

    TCRVServerSettingsStorage& Storage() { return *storage_; }
    DirectoryRoundChanges& Round() { return round_; }

  private:
    // Logs and returns, so that the loops in AddMembers can continue after a failed item.
    void Failed(const std::exception& e) {
        data_.Log().LogMessage(data_.Texts().Text(failedText_) + "\r\n" + e.what(),
                               EventType::Error, EventCategory::Settings, kEventIdError);
    }

    TServerData& data_;
    DirectoryRoundChanges& round_;
    std::shared_ptr<TCRVServerSettingsStorage> storage_;
    std::uint32_t mode_;
    std::int32_t action_;
    std::string_view addedText_;
    std::string_view failedText_;
};

namespace {

void ApplyGroup(EntraApplier& apply, const std::shared_ptr<TCRVGroupObject>& group,
                const Fetched& fetched, std::uint32_t mode) {
    // In a round the storage was unlocked during the fetch, so the group may have been removed
    // meanwhile. The shared pointer keeps the object alive, but applying to it would name and
    // audit an object the storage no longer has.
    if (apply.Storage().Groups().IndexOf(group.get()) < 0) {
        return;
    }
    if (fetched.gone) {
        apply.Gone(*group, false);
        return;
    }
    {
        // The inner block ends the watch before AddMembers runs, so it compares just this group's
        // own fields; sub-groups and members have watches of their own.
        const DirectoryObjectWatch watch(apply.Round(), *group, false);
        // group is set whenever gone is not: the callers fill it from a successful read, or throw
        // before they get here.
        apply.UpdateGroup(*group, *fetched.group);
        group->SetAuthMode(group->AuthMode() | mode);
    }
    apply.AddMembers(*group, fetched);
}

void ApplyUser(EntraApplier& apply, const std::shared_ptr<TCRVUserObject>& user,
               const Fetched& fetched, std::uint32_t mode) {
    if (apply.Storage().Users().IndexOf(user.get()) < 0) {
        return;
    }
    if (fetched.gone) {
        apply.Gone(*user, true);
        return;
    }
    // Lives to the end of the function, so that changed memberships count in the comparison along
    // with the fields.
    const DirectoryObjectWatch watch(apply.Round(), *user, true);
    apply.UpdateUser(*user, *fetched.user);
    // Follows the directory both ways: an account enabled there is enabled here again, even if it
    // was disabled locally since the last refresh.
    user->SetDisabled(!fetched.user->enabled);
    user->SetAuthMode(user->AuthMode() | mode);
    if (fetched.memberOf) {
        apply.SetMemberOf(*user, *fetched.memberOf);
    }
}

}  // namespace

// --- Entra ID ---

void TEntraSynchronizer::ApplySettings() {
    // Writes to graph_, so the caller must hold graphLock_.
    const TServerSettings& settings = data_.Settings();
    graph_.IdentityAddress = settings.EntraAuthority;
    graph_.GraphAddress = settings.EntraGraphAddress;
    graph_.SetHttpOptions({.caFile = settings.IdentityCAFile});
}

bool TEntraSynchronizer::LoadPlatformConfig(std::string& error) {
    const std::lock_guard graphLock(graphLock_);
    ApplySettings();
    // "organizations" stands where a tenant id would. Under it the Microsoft identity platform
    // serves the configuration shared by work and school accounts, so no tenant has to be set up
    // first.
    if (!graph_.LoadConfig("organizations")) {
        error = graph_.LastError;
        return false;
    }
    return true;
}

// Points graph_ at one tenant and renews its tokens. The caller must hold graphLock_ and keep it
// for as long as it uses the tenant. On false the reason is in graph_.LastError and the tenant's
// stored tokens are unchanged.
bool TEntraSynchronizer::OpenTenant(const std::shared_ptr<TAzureTenant>& tenant, bool storageLocked,
                                    DirectoryRoundChanges& round) {
    const auto storage = data_.Storage();
    // The settings may have changed since the last run.
    ApplySettings();
    {
        // The credentials are copied under the lock in a block of their own, so that in a round
        // the token request below runs with the storage unlocked.
        auto lock = EntraLockUnless<EntraShared>(storageLocked, *storage);
        graph_.tenant_id = tenant->TenantId();
        graph_.client_id = tenant->ClientId();
        graph_.client_secret = SecureString(tenant->ClientSecret());
        graph_.access_token = SecureString(tenant->AccessToken());
        graph_.refresh_token = SecureString(tenant->RefreshToken());
    }
    // Another tenant's deleted objects must not count here.
    graph_.DeletedUsers.Clear();
    graph_.DeletedGroups.Clear();
    if (!graph_.RefreshToken()) {
        return false;
    }
    // A rotated refresh token replaces the stored one at once: the old one
    // may already be invalid.
    auto lock = EntraLockUnless<EntraExclusive>(storageLocked, *storage);
    // A rotated token must outlive a kill: the old one may be refused.
    if (std::string_view(tenant->RefreshToken()) != std::string_view(graph_.refresh_token)) {
        // Kept and not merely named as changing: a request that takes its changes back must not
        // bring the replaced token back with them.
        round.named.Keeping(SettingsChanges::Kind::Tenant, tenant->TenantId());
    }
    tenant->SetAccessToken(std::string_view(graph_.access_token));
    tenant->SetRefreshToken(std::string_view(graph_.refresh_token));
    tenant->SetLastAccessed(Now());
    // When the refresh token stayed the same, the new access token and access time are not named
    // for the record; this marks them for a later save.
    data_.SetModified();
    return true;
}

void TEntraSynchronizer::OpenTenantOf(std::string_view tenantId, bool storageLocked,
                                      DirectoryRoundChanges& round) {
    std::shared_ptr<TAzureTenant> tenant;
    {
        const auto storage = data_.Storage();
        auto lock = EntraLockUnless<EntraShared>(storageLocked, *storage);
        tenant = storage->AzureTenants().FindByTenantId(tenantId);
    }
    // An empty id is refused even if the search found a tenant for it, so an object without a
    // tenant is not refreshed through whichever one matched.
    if (tenant == nullptr || tenantId.empty()) {
        throw Exception(data_.Texts().Text("IDS_488"));
    }
    if (!OpenTenant(tenant, storageLocked, round)) {
        throw Exception(graph_.LastError);
    }
}

void TEntraSynchronizer::SynchronizeAzure() noexcept {
    // Taken apart from graphLock_, so that a second round ends at once instead of queueing behind
    // the first. A single refresh does not need the claim and waits for graphLock_ alone.
    const DirectoryRoundClaim claim(data_, busy_);
    if (!claim) {
        return;
    }
    try {
        data_.Log().LogMessage(data_.Texts().Text("IDS_276"), EventType::Information,
                               EventCategory::Server, kEventIdInformation);
        std::unique_lock graphLock(graphLock_);
        round_ = {};
        std::vector<std::shared_ptr<TAzureTenant>> tenants;
        {
            const auto storage = data_.Storage();
            // The tenants are collected as shared pointers under a short lock. The network calls
            // that follow then do not hold the storage, and a tenant removed meanwhile stays valid
            // until the loop is done with it.
            EntraShared lock(*storage);
            for (std::size_t i = 0; i < storage->AzureTenants().Count(); ++i) {
                tenants.push_back(storage->AzureTenants().Item(i));
            }
        }
        for (auto it = tenants.rbegin(); it != tenants.rend(); ++it) {
            // A tenant that cannot be opened is passed over and its objects keep their state; the
            // remaining tenants still have their turn.
            if (!OpenTenant(*it, false, round_)) {
                continue;
            }
            // A failed list of deleted objects leaves it empty: nothing is
            // then taken for deleted.
            graph_.GetDeletedGroups();
            graph_.GetDeletedUsers();
            // Groups go before users. The user pass collects its list afterwards, so it includes
            // users the groups have just added, and SetMemberOf can find sub-groups added in the
            // same pass.
            SyncAllAzureGroups();
            SyncAllAzureUsers();
        }
        // A request may hold the storage lock while it waits for the
        // graph's, so the write waits for the storage lock without the
        // graph's.
        const DirectoryRoundChanges round = std::exchange(round_, {});
        graphLock.unlock();
        round.MakeDurable(data_);
        data_.Log().LogMessage(data_.Texts().Text("IDS_277"), EventType::Information,
                               EventCategory::Server, kEventIdInformation);
    } catch (const std::exception& e) {
        data_.Log().LogMessage(data_.Texts().Text("IDS_278") + e.what(), EventType::Error,
                               EventCategory::Server, kEventIdError);
    }
}

void TEntraSynchronizer::SyncAllAzureGroups() {
    // The list is made before the first group is refreshed, so sub-groups added during this pass
    // are not expanded in it. If linked group A holds B and B holds C, this pass adds B, and C
    // follows when a later one refreshes B.
    std::vector<std::shared_ptr<TCRVGroupObject>> linked;
    {
        const auto storage = data_.Storage();
        EntraShared lock(*storage);
        for (std::size_t i = 0; i < storage->Groups().Count(); ++i) {
            auto group = storage->Groups().Item(i);
            if ((group->AuthMode() & amEntraId) != 0 && !group->AzureId().empty() &&
                SameTenant(group->TenantId(), graph_.tenant_id)) {
                linked.push_back(std::move(group));
            }
        }
    }
    for (auto it = linked.rbegin(); it != linked.rend(); ++it) {
        // One group that cannot be read costs only its own refresh; the error is logged and the
        // next group follows.
        try {
            SyncAzureGroup(*it, false, round_);
        } catch (const std::exception& e) {
            data_.Log().LogMessage(data_.Texts().Text("IDS_772") + "\r\n" + e.what(),
                                   EventType::Error, EventCategory::Settings, kEventIdError);
        }
    }
}

void TEntraSynchronizer::SyncAllAzureUsers() {
    std::vector<std::shared_ptr<TCRVUserObject>> linked;
    {
        const auto storage = data_.Storage();
        EntraShared lock(*storage);
        for (std::size_t i = 0; i < storage->Users().Count(); ++i) {
            auto user = storage->Users().Item(i);
            // The mode bit, the directory id and the tenant must all fit, because graph_ holds the
            // tokens of one tenant and could not answer for another's users.
            if ((user->AuthMode() & amEntraId) != 0 && !user->AzureId().empty() &&
                SameTenant(user->TenantId(), graph_.tenant_id)) {
                linked.push_back(std::move(user));
            }
        }
    }
    for (auto it = linked.rbegin(); it != linked.rend(); ++it) {
        try {
            SyncAzureUser(*it, false, round_);
        } catch (const std::exception& e) {
            data_.Log().LogMessage(data_.Texts().Text("IDS_784") + "\r\n" + e.what(),
                                   EventType::Error, EventCategory::Settings, kEventIdError);
        }
    }
}

void TEntraSynchronizer::SyncAzureGroup(const std::shared_ptr<TCRVGroupObject>& group,
                                        bool storageLocked, DirectoryRoundChanges& round) {
    const auto storage = data_.Storage();
    std::string azureId;
    {
        auto lock = EntraLockUnless<EntraShared>(storageLocked, *storage);
        // Tested here even though a round has already filtered its list: a single refresh arrives
        // unfiltered, and in a round the group may have changed since the list was made.
        if ((group->AuthMode() & amEntraId) == 0 || group->AzureId().empty() ||
            !SameTenant(group->TenantId(), graph_.tenant_id)) {
            throw Exception(data_.Texts().Text("IDS_275"));
        }
        azureId = group->AzureId();
    }
    Fetched fetched;
    // The list of deleted groups is filled only by a round. A single refresh has just had it
    // cleared by OpenTenant, so there a group counts as gone only through the 404 below.
    fetched.gone = graph_.DeletedGroups.FindByAzureId(azureId) != nullptr;
    EntraApplier apply(data_, round, amEntraId, storage->AzureSyncAction, "IDS_522A", "IDS_523A");
    if (!fetched.gone) {
        const auto read = graph_.GetGroup(azureId);
        if (read == nullptr) {
            // Only 404 means the group does not exist. With any other status, say 503, the refresh
            // must stop, since taking it for a deletion would disable or remove the group under
            // the configured action.
            if (graph_.LastStatus != 404) {
                throw Exception(graph_.LastError);
            }
            fetched.gone = true;
        } else {
            fetched.group = FromAzure(*read);
            // A failed member read leaves that part of the group as it is.
            try {
                graph_.GetSubGroups(*read);
                // Set only after the read has succeeded, so that an exception leaves it unset and
                // AddMembers finds no sub-groups to add.
                fetched.subGroups.emplace();
                for (const auto& sub : read->SubGroups) {
                    fetched.subGroups->push_back(FromAzure(*sub));
                }
            } catch (const std::exception& e) {
                data_.Log().LogMessage(data_.Texts().Text("IDS_523A") + "\r\n" + e.what(),
                                       EventType::Error, EventCategory::Settings, kEventIdError);
            }
            try {
                graph_.GetMemberUsers(*read);
                fetched.members.emplace();
                for (const auto& member : read->Members) {
                    fetched.members->push_back(FromAzure(*member));
                }
            } catch (const std::exception& e) {
                data_.Log().LogMessage(data_.Texts().Text("IDS_523A") + "\r\n" + e.what(),
                                       EventType::Error, EventCategory::Settings, kEventIdError);
            }
        }
    }
    // In a round the storage has been free since the id was copied; from here it is held
    // exclusively until the function returns, so that the group and its members change in one
    // step.
    auto lock = EntraLockUnless<EntraExclusive>(storageLocked, *storage);
    ApplyGroup(apply, group, fetched, amEntraId);
}

void TEntraSynchronizer::SyncAzureUser(const std::shared_ptr<TCRVUserObject>& user,
                                       bool storageLocked, DirectoryRoundChanges& round) {
    const auto storage = data_.Storage();
    std::string azureId;
    {
        auto lock = EntraLockUnless<EntraShared>(storageLocked, *storage);
        if ((user->AuthMode() & amEntraId) == 0 || user->AzureId().empty() ||
            !SameTenant(user->TenantId(), graph_.tenant_id)) {
            throw Exception(data_.Texts().Text("IDS_275"));
        }
        azureId = user->AzureId();
    }
    Fetched fetched;
    fetched.gone = graph_.DeletedUsers.FindByAzureId(azureId) != nullptr;
    EntraApplier apply(data_, round, amEntraId, storage->AzureSyncAction, "IDS_522A", "IDS_523A");
    if (!fetched.gone) {
        const auto read = graph_.GetUser(azureId);
        if (read == nullptr) {
            // As for groups, a failure other than 404 must not pass for a deletion: under
            // dsaDelete the user would lose its private database too.
            if (graph_.LastStatus != 404) {
                throw Exception(graph_.LastError);
            }
            fetched.gone = true;
        } else {
            fetched.user = FromAzure(*read);
            try {
                graph_.GetMemberOf(*read);
                // Assigned only after a successful read. If the read throws, memberOf stays unset
                // and the user keeps its memberships, where an empty list would take them away.
                fetched.memberOf = read->MemberOf;
            } catch (const std::exception& e) {
                data_.Log().LogMessage(data_.Texts().Text("IDS_784") + "\r\n" + e.what(),
                                       EventType::Error, EventCategory::Settings, kEventIdError);
            }
        }
    }
    auto lock = EntraLockUnless<EntraExclusive>(storageLocked, *storage);
    ApplyUser(apply, user, fetched, amEntraId);
}

void TEntraSynchronizer::SyncGroupWithAzure(const std::shared_ptr<TCRVGroupObject>& group,
                                            bool storageLocked, DirectoryRoundChanges& changes) {
    // graph_ holds one tenant at a time, so the lock spans both opening the tenant and the fetch;
    // otherwise another thread could switch tenants in between.
    const std::lock_guard graphLock(graphLock_);
    std::string tenantId;
    {
        const auto storage = data_.Storage();
        auto lock = EntraLockUnless<EntraShared>(storageLocked, *storage);
        tenantId = group->TenantId();
    }
    // Must come before the refresh: SyncAzureGroup compares the group's tenant with the one set
    // here and throws when they differ.
    OpenTenantOf(tenantId, storageLocked, changes);
    SyncAzureGroup(group, storageLocked, changes);
}

// Throws when the tenant is unknown or its tokens cannot be renewed, before the user is touched.
// What changed is only named in changes; making it durable is left to the caller.
void TEntraSynchronizer::SyncUserWithAzure(const std::shared_ptr<TCRVUserObject>& user,
                                           bool storageLocked, DirectoryRoundChanges& changes) {
    const std::lock_guard graphLock(graphLock_);
    std::string tenantId;
    {
        const auto storage = data_.Storage();
        auto lock = EntraLockUnless<EntraShared>(storageLocked, *storage);
        tenantId = user->TenantId();
    }
    OpenTenantOf(tenantId, storageLocked, changes);
    SyncAzureUser(user, storageLocked, changes);
}

// --- OpenID Connect providers ---

void TEntraSynchronizer::SyncGroupWithOidc(TOidcConnector& connector,
                                           const std::shared_ptr<TCRVGroupObject>& group,
                                           bool storageLocked, DirectoryRoundChanges& changes) {
    // graph_ is not used here, so graphLock_ is not needed. The connector is the caller's, and it
    // must be the one for the group's provider, as no tenant is compared.
    const auto storage = data_.Storage();
    std::string azureId;
    {
        auto lock = EntraLockUnless<EntraShared>(storageLocked, *storage);
        if ((group->AuthMode() & amOidc) == 0 || group->AzureId().empty()) {
            throw Exception(std::string(kNoOidcSync));
        }
        azureId = group->AzureId();
    }
    Fetched fetched;
    EntraApplier apply(data_, changes, amOidc, storage->OidcSyncAction, "IDS_522", "IDS_523");
    const auto read = connector.GetGroup(azureId);
    if (read == nullptr) {
        // There is no list of deleted objects on this path, so 404 is the only sign that the group
        // is gone.
        if (connector.LastStatus != 404) {
            throw Exception(connector.LastError);
        }
        fetched.gone = true;
    } else {
        fetched.group = FromOidc(*read);
        try {
            // A false result leaves subGroups unset, just as an exception does, but without a log
            // line; the group's own fields are still applied.
            if (connector.GetSubGroups(*read)) {
                fetched.subGroups.emplace();
                for (const auto& sub : read->SubGroups) {
                    fetched.subGroups->push_back(FromOidc(*sub));
                }
            }
        } catch (const std::exception& e) {
            data_.Log().LogMessage(data_.Texts().Text("IDS_523") + "\r\n" + e.what(),
                                   EventType::Error, EventCategory::Settings, kEventIdError);
        }
        try {
            if (connector.GetMemberUsers(*read)) {
                fetched.members.emplace();
                for (const auto& member : read->Members) {
                    fetched.members->push_back(FromOidc(*member));
                }
            }
        } catch (const std::exception& e) {
            data_.Log().LogMessage(data_.Texts().Text("IDS_523") + "\r\n" + e.what(),
                                   EventType::Error, EventCategory::Settings, kEventIdError);
        }
    }
    auto lock = EntraLockUnless<EntraExclusive>(storageLocked, *storage);
    ApplyGroup(apply, group, fetched, amOidc);
}

void TEntraSynchronizer::SyncUserWithOidc(TOidcConnector& connector,
                                          const std::shared_ptr<TCRVUserObject>& user,
                                          bool storageLocked, DirectoryRoundChanges& changes) {
    const auto storage = data_.Storage();
    std::string azureId;
    {
        auto lock = EntraLockUnless<EntraShared>(storageLocked, *storage);
        if ((user->AuthMode() & amOidc) == 0 || user->AzureId().empty()) {
            throw Exception(std::string(kNoOidcSync));
        }
        azureId = user->AzureId();
    }
    Fetched fetched;
    EntraApplier apply(data_, changes, amOidc, storage->OidcSyncAction, "IDS_522", "IDS_523");
    const auto read = connector.GetUser(azureId);
    if (read == nullptr) {
        if (connector.LastStatus != 404) {
            throw Exception(connector.LastError);
        }
        fetched.gone = true;
    } else {
        fetched.user = FromOidc(*read);
        try {
            // When the connector returns false, memberOf stays unset and ApplyUser leaves the
            // user's memberships alone.
            if (connector.GetMemberOf(*read)) {
                fetched.memberOf = read->MemberOf;
            }
        } catch (const std::exception& e) {
            data_.Log().LogMessage(data_.Texts().Text("IDS_523") + "\r\n" + e.what(),
                                   EventType::Error, EventCategory::Settings, kEventIdError);
        }
    }
    auto lock = EntraLockUnless<EntraExclusive>(storageLocked, *storage);
    ApplyUser(apply, user, fetched, amOidc);
}

}  // namespace cv
