/*
 * Carries out the requests that add, modify, delete and refresh groups, and the refresh of a
 * single user. Saving builds the new state in a staged group and checks the asker's rights, the
 * name and the member list on it; only then does it touch the stored groups and the memberships
 * that follow the list. A refresh copies what it needs under a short lock, reads the directory
 * with no lock held by this code and lets the synchronisers apply the result. Objects about to
 * change are named in a change record first, and the routes hand that record to the request's
 * commit, so naming must come before changing.
 */
#include "server/handlers/group_requests.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <shared_mutex>
#include <vector>

#include "common/directory/ldap_directory.h"
#include "common/model/groups.h"
#include "common/model/object_xml.h"
#include "common/model/oidc_providers.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/oidc/oidc_connector.h"
#include "common/wire/id_list.h"
#include "common/wire/request_codes.h"
#include "platform/datetime.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/secure.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/ad_sync.h"
#include "server/store/alerts.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/directory_sync_action.h"
#include "server/store/entra_sync.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

// The text raised when an object's provider id is empty or matches no stored provider.
constexpr std::string_view kNoProvider =
    "OIDC Provider not found. Please use the Import from OIDC Wizard to update the object.";

bool ListNames(const std::vector<std::string>& list, std::string_view text) {
    return std::any_of(list.begin(), list.end(),
                       [text](const std::string& line) { return SameText(line, text); });
}

// Whether the group, or a group it belongs to, names the account among its
// administrators.
bool GroupAdministeredBy(const TCRVGroupObjects& groups, const TCRVGroupObject& group,
                         std::string_view adminId) {
    // The group's own administrators are tried first, so the walk over its parent groups is made
    // only when they do not settle it.
    if (ListNames(group.Admins(), adminId)) {
        return true;
    }
    const auto reached = groups.GetMemberOfAll(group.MemberOfGroups());
    return std::any_of(reached.begin(), reached.end(), [adminId](const auto& parent) {
        return ListNames(parent->Admins(), adminId);
    });
}

// Whether the user or group lies within what the administrator administers:
// itself, a group that names it among its administrators, or a member of
// such a group, directly or not.
bool WithinAdministered(const TCRVGroupObjects& groups, const TCrvAdObject& object,
                        std::string_view adminId) {
    // An account counts as within its own reach, so a group administrator may add or remove itself
    // in a group it administers.
    if (SameText(object.ID(), adminId)) {
        return true;
    }
    // Only a group has administrators of its own; for a user the cast gives null and the groups it
    // belongs to decide alone.
    if (const auto* group = dynamic_cast<const TCRVGroupObject*>(&object);
        group != nullptr && ListNames(group->Admins(), adminId)) {
        return true;
    }
    const auto reached = groups.GetMemberOfAll(object.MemberOfGroups());
    return std::any_of(reached.begin(), reached.end(), [adminId](const auto& parent) {
        return ListNames(parent->Admins(), adminId);
    });
}

// The list changes the object's membership in the group.
bool MembershipChanges(const TCrvAdObject& object, std::string_view groupId,
                       const std::vector<std::string>& members) {
    // True only when the present state and the wanted one differ. A member that is listed gives
    // true != true, no change; a member left out of the list gives true != false, a removal; a
    // listed outsider gives false != true, an addition.
    return ListNames(object.MemberOfGroups(), groupId) != ListNames(members, object.ID());
}

// The membership of one object in the group follows the list.
void FollowList(TCrvAdObject& object, const std::string& groupId,
                const std::vector<std::string>& members) {
    GroupRequestHandlers::SetMembership(object, groupId, ListNames(members, object.ID()));
}

}  // namespace

// Text that does not parse, empty text included, raises the same error as a tree nested too
// deeply. The document is returned by pointer because pugixml documents cannot be copied and their
// nodes are only handles into them.
std::unique_ptr<pugi::xml_document> ReadGroupDocument(std::string_view xml) {
    auto document = std::make_unique<pugi::xml_document>();
    if (!document->load_buffer(xml.data(), xml.size()) || XmlNestsTooDeep(*document)) {
        RaiseOSError(kErrInvalidParameter);
    }
    return document;
}

// Works in two halves: everything up to the time stamp only reads the storage and may refuse,
// everything after it changes the storage. A new check belongs in the first half, or a refused
// request would leave part of its work behind. No lock is taken here, so the caller must already
// keep others off the settings storage. text is the new group's name for an add and the stored
// group's id otherwise; changes may be null, and then nothing is recorded.
std::string GroupRequestHandlers::SaveGroup(const TCRVUserObject& actor, bool add,
                                            std::string_view text, std::string_view xml,
                                            std::string_view members, AuditFields& audit,
                                            SettingsChanges* changes) {
    // Kept in a local for the whole call, since root points into it.
    const std::unique_ptr<pugi::xml_document> document = ReadGroupDocument(xml);
    const pugi::xml_node root = document->document_element();
    const auto storage = env_.data.Storage();
    auto& groups = storage->Groups();
    // True when the actor has none of the three roles. Such an actor cannot add groups, can modify
    // only a group it administers, and is limited further below in what it may change there.
    const bool groupAdminOnly =
        (actor.ServerRoles() & (srSuperAdmin | srServerAdmin | srUserAdmin)) == 0;
    std::shared_ptr<TCRVGroupObject> target;
    // All edits go to this copy, so a refusal after the XML has been loaded leaves the stored
    // group as it was.
    auto staged = std::make_shared<TCRVGroupObject>();
    if (add) {
        if (groupAdminOnly) {
            RaiseOSError(kErrAccessDenied);
        }
        // An empty name names no group.
        if (text.empty()) {
            RaiseOSError(kErrInvalidParameter);
        }
        // A name refused by the rule is refused as such, before it is
        // compared with those taken.
        CheckGroupNameFree(groups, text, {});
        staged->SetName(text);
    } else {
        target = groups.FindByID(text);
        if (target == nullptr) {
            RaiseOSError(kErrNoSuchGroup);
        }
        if (groupAdminOnly && !GroupAdministeredBy(groups, *target, actor.ID())) {
            RaiseOSError(kErrAccessDenied);
        }
        staged->Assign(*target);
        staged->SetAuthMode(target->AuthMode());
    }
    // These four are saved because loading the XML may overwrite them. For an add, the id is the
    // one the fresh object was made with.
    const std::string id = staged->ID();
    const std::string name = staged->Name();
    const std::vector<std::string> admins = staged->Admins();
    const std::vector<std::string> memberOf = staged->MemberOfGroups();
    if (root) {
        staged->LoadFromXML(root);
    }
    // The id never comes from the XML, so a request cannot turn its group into another one.
    staged->SetID(id);
    // XML without a name keeps the earlier one: the name sent as text for an add, the stored name
    // for a modification.
    if (staged->Name().empty()) {
        staged->SetName(name);
    }
    if (staged->Name().empty()) {
        RaiseOSError(kErrInvalidParameter);
    }
    // The XML may have brought a name other than the one checked for an add, so the final name is
    // checked here, with the id given so that a group can keep its own.
    CheckGroupNameFree(groups, staged->Name(), id);
    // Without this, a group administrator could appoint further administrators or place the group
    // inside another one through the XML.
    if (groupAdminOnly) {
        staged->Admins() = admins;
        staged->MemberOfGroups() = memberOf;
    }
    // With no list, memberships stay as they are. With a list, it is the complete membership:
    // whoever it leaves out is removed from the group.
    const MemberList list = DecodeMemberList(members);
    if (groupAdminOnly && list) {
        // Its list reaches only what it administered before the request:
        // otherwise it could list any account, or another group, and then
        // administer it through this group.
        const auto outside = [&](const TCrvAdObject& object) {
            // Only differences are tested. A member outside the actor's reach may stay listed, but
            // taking it out, or listing an outsider who is not yet a member, refuses the whole
            // request.
            return MembershipChanges(object, id, *list) &&
                   !WithinAdministered(groups, object, actor.ID());
        };
        // Users and groups are both gone through before anything is changed, so one refused object
        // leaves every membership untouched.
        for (std::size_t i = 0; i < storage->Users().Count(); ++i) {
            if (outside(*storage->Users().Item(i))) {
                RaiseOSError(kErrAccessDenied);
            }
        }
        for (std::size_t i = 0; i < groups.Count(); ++i) {
            if (outside(*groups.Item(i))) {
                RaiseOSError(kErrAccessDenied);
            }
        }
    }
    staged->SetLastModified(Now());
    // From here on this names the object that is in the storage: the staged one for an add, the
    // target after a modification.
    std::shared_ptr<TCRVGroupObject> group = staged;
    // Each object named before it changes, so that a refused record can take
    // the change back.
    const auto changing = [&](SettingsChanges::Kind kind, const TCrvAdObject& object) {
        if (changes != nullptr && (list && MembershipChanges(object, id, *list))) {
            changes->Changing(*storage, kind, object.ID());
        }
    };
    // Named before the append or assignment below, while the storage still holds the earlier
    // state, or for an add no such group.
    if (changes != nullptr) {
        changes->Changing(*storage, SettingsChanges::Kind::Group, id);
    }
    if (add) {
        groups.Append(staged);
    } else {
        // The stored object is overwritten in place rather than replaced, so other holders of its
        // pointer see the new values.
        target->Assign(*staged);
        target->SetAuthMode(staged->AuthMode());
        group = target;
    }
    if (list) {
        for (std::size_t i = 0; i < storage->Users().Count(); ++i) {
            // Must run before FollowList. Once the membership has followed the list,
            // MembershipChanges finds no difference and the object would go unrecorded.
            changing(SettingsChanges::Kind::Account, *storage->Users().Item(i));
            FollowList(*storage->Users().Item(i), group->ID(), *list);
        }
        // Groups can be members too. After an add this pass includes the new group itself.
        for (std::size_t i = 0; i < groups.Count(); ++i) {
            changing(SettingsChanges::Kind::Group, *groups.Item(i));
            FollowList(*groups.Item(i), group->ID(), *list);
        }
    }
    audit.objectId = group->ID();
    audit.objectName = group->Name();
    ReportGroupSaved(&actor, add, group->Name());
    return group->ID();
}

// Raises unless the group with this id may bear the name. The comparison with its present name is
// exact, so changing only the case of a letter still goes through the naming rule and the search
// for a taken name. A new group passes an empty id or one not stored yet.
void GroupRequestHandlers::CheckGroupNameFree(const TCRVGroupObjects& groups, std::string_view name,
                                              std::string_view id) {
    // A name kept as it is stays allowed, whatever a later rule says of it.
    if (const auto self = groups.FindByID(id); self != nullptr && self->Name() == name) {
        return;
    }
    RequireAdObjectName(name);
    if (groups.FindNameTaken(name, id) != nullptr) {
        RaiseOSError(kErrGroupExists);
    }
}

// Safe to repeat with the same arguments only as far as AddMemberOf is, since it is called even
// for an existing member. Removal erases the first matching id, so the list is expected to hold an
// id at most once; removing a group that is not there does nothing.
void GroupRequestHandlers::SetMembership(TCrvAdObject& object, std::string_view groupId,
                                         bool member) {
    auto& memberOf = object.MemberOfGroups();
    const auto it = std::find_if(memberOf.begin(), memberOf.end(),
                                 [&](const std::string& id) { return SameText(id, groupId); });
    if (it != memberOf.end() && !member) {
        memberOf.erase(it);
    } else if (member) {
        object.AddMemberOf(groupId);
    }
}

void GroupRequestHandlers::ReportGroupSaved(const TCRVUserObject* actor, bool add,
                                            std::string_view name) {
    const std::string message =
        FormatText(env_.texts.Text(add ? "IDS_191" : "IDS_192"), {std::string(name)});
    env_.alerts.EnumAlerts(actor, add ? taGroupAdded : taGroupModified, message, nullptr, {}, {},
                           true);
}

// The audit fields and the alert are filled from the group while it is still stored, and the
// record names it before Remove. The local pointer keeps the object alive throughout.
void GroupRequestHandlers::DeleteGroup(std::string_view id, AuditFields& audit,
                                       SettingsChanges& changes) {
    const auto storage = env_.data.Storage();
    const auto group = storage->Groups().FindByID(id);
    if (group == nullptr) {
        RaiseOSError(kErrNoSuchGroup);
    }
    audit.objectId = group->ID();
    audit.objectName = group->Name();
    env_.alerts.EnumAlerts(nullptr, taGroupDeleted,
                           FormatText(env_.texts.Text("IDS_135"), {group->Name()}), nullptr, {}, {},
                           true);
    changes.Changing(*storage, SettingsChanges::Kind::Group, group->ID());
    storage->Groups().Remove(group.get());
}

namespace {

// The provider of an object, its connector made and given an application
// token; raises with the provider's message. The provider's last access
// stays whatever becomes of the refresh (kept in changes).
std::unique_ptr<TOidcConnector> ProviderConnector(TServerData& data, std::string_view providerId,
                                                  const OidcConnectorPlace& place,
                                                  DirectoryRoundChanges& changes) {
    const auto storage = data.Storage();
    std::shared_ptr<TOidcProvider> provider;
    {
        // The shared lock covers just the lookup and the copy.
        const std::shared_lock lock(*storage);
        if (!providerId.empty()) {
            provider = storage->OidcProviders().FindById(providerId);
        }
        if (provider == nullptr) {
            throw Exception(std::string(kNoProvider));
        }
        // A private copy, so that the connector can be set up without the lock while others may
        // edit or delete the stored provider.
        provider = std::make_shared<TOidcProvider>(*provider);
    }
    // The token is requested with no lock held here, so a slow provider does not hold up other
    // requests at this point.
    auto connector = InitializeOidcConnector(*provider, place);
    if (!connector->GetApplicationToken()) {
        throw Exception(connector->LastError);
    }
    const std::unique_lock lock(*storage);
    // Looked up again because the provider may have been removed while the lock was released; in
    // that case there is no access time to set. A failed token request never gets this far.
    if (const auto stored = storage->OidcProviders().FindById(providerId)) {
        changes.named.Keeping(SettingsChanges::Kind::Provider, stored->FId);
        stored->FLastAccessed = Now();
    }
    return connector;
}

// Reads the account again from the directory it came from, through the
// group's synchronisers. Takes the locks it needs: the directory is read
// without them. What it changes is named in changes, a request's (made on
// the storage in effect), also when it raises.
void SynchronizeUser(const HandlerEnv& env, TADSynchronizer& ad, TEntraSynchronizer& entra,
                     const OidcConnectorPlace& place, std::string_view id, AuditFields& audit,
                     DirectoryRoundChanges& changes) {
    const auto storage = env.data.Storage();
    std::shared_ptr<TCRVUserObject> user;
    std::uint32_t mode = 0;
    std::string tenant;
    {
        // Mode, tenant and audit fields are copied under the lock, so later failures are still
        // audited with the user's name. The shared pointer keeps the user alive after the lock is
        // released, even if it is removed from the storage meanwhile.
        const std::shared_lock lock(*storage);
        user = storage->Users().FindByID(id);
        if (user == nullptr) {
            RaiseOSError(kErrNoSuchUser);
        }
        mode = user->AuthMode();
        tenant = user->TenantId();
        audit.objectId = user->ID();
        audit.objectName = user->Name();
    }
    // The first matching bit decides: a mode with both amWindows and amEntraId set is refreshed
    // through the Windows directory only.
    if ((mode & amWindows) != 0) {
        // A running synchronisation makes the request fail at once instead of waiting for it.
        if (ad.Busy()) {
            throw Exception(env.texts.Text("IDS_486"));
        }
        TADSynchronizer::WithConfiguredDirectory(env.data, [&](Directory& directory) {
            ad.SyncUserWithAD(directory, user, false, changes);
        });
    } else if ((mode & amEntraId) != 0) {
        if (entra.Busy()) {
            throw Exception(env.texts.Text("IDS_486"));
        }
        entra.SyncUserWithAzure(user, false, changes);
    } else if ((mode & amOidc) != 0) {
        // For an OIDC account the tenant id is the id of the stored provider.
        const auto connector = ProviderConnector(env.data, tenant, place, changes);
        entra.SyncUserWithOidc(*connector, user, false, changes);
    } else {
        // An account whose mode has none of the three bits has no directory to be read from.
        RaiseOSError(kErrCannotComplete);
    }
}

}  // namespace

// Works on a copy, so place_ keeps its own value and the CA file is taken from the settings at
// each call.
OidcConnectorPlace GroupRequestHandlers::Place() const {
    OidcConnectorPlace place = place_;
    place.http.caFile = env_.settings.IdentityCAFile;
    return place;
}

// The group counterpart of SynchronizeUser, with the same order of branches. Call it without the
// storage's lock: it takes that lock shared, and for an OIDC group ProviderConnector also takes it
// exclusively, which would block against a lock the same thread already holds.
void GroupRequestHandlers::SynchronizeGroup(std::string_view id, AuditFields& audit,
                                            DirectoryRoundChanges& changes) {
    const auto storage = env_.data.Storage();
    std::shared_ptr<TCRVGroupObject> group;
    std::uint32_t mode = 0;
    std::string tenant;
    {
        const std::shared_lock lock(*storage);
        group = storage->Groups().FindByID(id);
        if (group == nullptr) {
            RaiseOSError(kErrNoSuchGroup);
        }
        mode = group->AuthMode();
        tenant = group->TenantId();
        audit.objectId = group->ID();
        audit.objectName = group->Name();
    }
    if ((mode & amWindows) != 0) {
        if (ad_.Busy()) {
            throw Exception(env_.texts.Text("IDS_486"));
        }
        TADSynchronizer::WithConfiguredDirectory(env_.data, [&](Directory& directory) {
            ad_.SyncGroupWithAD(directory, group, false, changes);
        });
    } else if ((mode & amEntraId) != 0) {
        if (entra_.Busy()) {
            throw Exception(env_.texts.Text("IDS_486"));
        }
        entra_.SyncGroupWithAzure(group, false, changes);
    } else if ((mode & amOidc) != 0) {
        const auto connector = ProviderConnector(env_.data, tenant, Place(), changes);
        entra_.SyncGroupWithOidc(*connector, group, false, changes);
    } else {
        RaiseOSError(kErrCannotComplete);
    }
}

void GroupRequestHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    // Makes the handler for both saves; add is fixed when the route is registered. The answer
    // carries the group's id as text, which is how a client learns the id of a group it has just
    // added.
    const auto save = [this](bool add) {
        return [this, add](HandlerCall& call) {
            const std::string id =
                SaveGroup(*call.user, add, call.packet.GetText(), call.packet.GetDataText(),
                          call.packet.GetData2Text(), call.audit, &call.commit.Settings());
            call.packet.SetText(id);
            call.packet.ClearData();
            call.packet.ClearData2();
        };
    };
    kit_.Route(*this, dispatcher, rqAddGroup, save(true));
    kit_.Route(*this, dispatcher, rqModifyGroup, save(false));
    kit_.Route(*this, dispatcher, rqDeleteGroup, [this](HandlerCall& call) {
        DeleteGroup(call.packet.GetText(), call.audit, call.commit.Settings());
        call.packet.ClearText();
        call.packet.ClearData();
        call.packet.ClearData2();
    });
    // A refresh of the object the text names by the operation given.
    const auto refresh = [this](auto synchronize) {
        return [this, synchronize](HandlerCall& call) {
            const std::string id = call.packet.GetText();
            const auto storage = env_.data.Storage();
            DirectoryRoundChanges changes(*storage);
            // What the refresh named is the request's record, committed (or
            // taken back, but for what it keeps) as any request's.
            try {
                synchronize(id, call.audit, changes);
            } catch (...) {
                // A refresh may fail after it has already changed something, so its names must
                // reach the commit before the exception goes on.
                call.commit.Settings() = std::move(changes.named);
                throw;
            }
            // Only the named part is moved out. The names are read through call.commit from here
            // on, while changes.wholeFile below is still valid.
            call.commit.Settings() = std::move(changes.named);
            // A directory that matches the object as it is changes nothing.
            call.unchanged = !call.commit.Settings().NamedAny();
            call.packet.ClearText();
            call.packet.ClearData();
            call.packet.ClearData2();
            if (changes.wholeFile) {
                // A change memory ran out to name.
                call.commit.WholeSettingsFile();
            }
        };
    };
    // Place() is called inside the lambda, so each request uses the CA file set at that time and
    // not the one at registration.
    kit_.Route(
        *this, dispatcher, rqSynchronizeUser,
        refresh([this](std::string_view id, AuditFields& audit, DirectoryRoundChanges& changes) {
            SynchronizeUser(env_, ad_, entra_, Place(), id, audit, changes);
        }));
    kit_.Route(
        *this, dispatcher, rqSynchronizeGroup,
        refresh([this](std::string_view id, AuditFields& audit, DirectoryRoundChanges& changes) {
            SynchronizeGroup(id, audit, changes);
        }));
}

}  // namespace cv
