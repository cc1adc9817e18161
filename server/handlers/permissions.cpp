/*
 * Adds, changes and removes the permissions in a database's access list. Each request finds the
 * database by id, lets CheckCaller decide whether the caller counts as an administrator, and
 * finishes its checks before it announces the change and edits the list, so a refusal leaves the
 * list as it was. Callers who are not administrators are bound to permissions they issued or
 * approve, and when sharing, to the rights they hold themselves. The audit fields are filled along
 * the way, so a refused request already names its database and, when deleting, the id it stopped
 * at.
 */
#include "server/handlers/permissions.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/rights_engine.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/passfile.h"
#include "common/passfile/utils.h"
#include "common/wire/id_list.h"
#include "common/wire/packet.h"
#include "common/wire/permission_payload.h"
#include "common/wire/request_codes.h"
#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/dispatcher.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/handlers/client_request.h"
#include "server/handlers/entry_tree.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/alerts.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/effective_rights.h"
#include "server/store/server_data.h"
#include "server/store/views.h"

namespace cv {

namespace {

// Single bits of a rights mask, combined with |: share and seal together are 0x60000.
inline constexpr std::uint32_t kPermRightGrant = 0x1000;
inline constexpr std::uint32_t kPermRightShare = 0x20000;
inline constexpr std::uint32_t kPermRightSeal = 0x40000;

// The database object with the id, loaded; error 2 when there is none.
std::shared_ptr<TCRVFileObject> DatabaseById(TServerData& data, TCRVServerSettingsStorage& storage,
                                             std::string_view id) {
    const auto found = storage.FileObjects().FindByID(id);
    if (found == nullptr) {
        RaiseOSError(kErrFileNotFound);
    }
    return OpenClientDatabase(data, storage, found->Name());
}

// The caller as the permission requests see it.
struct PermissionCaller {
    // Copied under the user's lock, so the requests can compare and log them later without taking
    // it again. The id is matched against issuers and approvers.
    std::string id;
    std::string name;
    bool admin = false;
};

// Super and server administrators always count as admin. A database administrator does so only
// with the grant bit on this database; with rights of 0x1000 the flag is set, without that bit the
// caller is treated like any other user. Whoever is not admin needs at least the access right, or
// the request ends here.
PermissionCaller CheckCaller(TCRVServerSettingsStorage& storage, TCRVUserObject& user,
                             const TCRVFileObject& fileObj, TDateTime now) {
    PermissionCaller caller;
    std::uint32_t roles = 0;
    {
        const std::lock_guard lock(user);
        caller.id = user.ID();
        caller.name = user.Name();
        roles = user.ServerRoles();
    }
    // The null entry asks for the rights on the database as a whole; rights on single entries are
    // checked later by the requests that need them.
    const std::uint32_t rights = GetEffectiveRights(storage, &user, fileObj, nullptr, now);
    caller.admin = (roles & (srSuperAdmin | srServerAdmin)) != 0 ||
                   ((roles & srDBAdmin) != 0 && (rights & kPermRightGrant) != 0);
    if (!caller.admin && (rights & kRightAccess) == 0) {
        RaiseOSError(kErrAccessDenied);
    }
    return caller;
}

std::string ReasonFor(const TextStore& texts, const TCRVServerSettingsStorage& storage,
                      std::string_view holder) {
    // Groups are searched before users. An id that is neither gives an empty text, which does not
    // stop the request: the permission is already saved when this is called.
    if (const auto group = storage.Groups().FindByID(holder); group != nullptr) {
        return FormatText(texts.Text("permReasonGroup"), {group->Name()});
    }
    if (const auto user = storage.Users().FindByID(holder); user != nullptr) {
        const std::lock_guard lock(*user);
        return FormatText(texts.Text("permReasonUser"), {user->Name()});
    }
    return {};
}

bool SameIdLists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Lists of different length are unequal, and the order counts: the same two approvers swapped
    // are a different list, so SavePermission treats the swap as a change to the seal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return SameText(x, y); });
}

// Sharing passes on what the sharer holds, never more: a line reaches the
// item it names and everything below it that no nearer line of the same
// permission names, and on each the sharer needs the right to share and
// every bit of the mask. What a seal holds from the sharer it may not read,
// so it may not pass reading on either.
void RequireShareable(const DatabaseRights& held, const std::vector<std::string>& lines,
                      const TInfo2Item& item, const DatabaseRights::Inherited& above,
                      std::uint32_t needed, std::uint32_t mask, bool named) {
    // An item below with its own line ends the walk on this branch, since SavePermission checks
    // that line in its own turn. The item the line names must not stop at itself, which is what
    // named is for.
    if (!named && FindItemLine(lines, item.FingerPrint) != nullptr) {
        return;
    }
    std::uint32_t rights = held.OnEntry(item, above);
    // Taking the read bit away here makes the mask test below refuse any line that passes reading
    // on.
    if (held.SealOn(item, above) != nullptr) {
        rights &= ~std::uint32_t{arRead};
    }
    // Two tests: all needed bits must be held, and the mask may hold no bit the sharer lacks. With
    // needed 0x20000, rights 0x20001 and mask 0x3, the first passes, but 0x3 & ~0x20001 leaves
    // 0x2, so the line is refused.
    if ((rights & needed) != needed || (mask & ~rights) != 0) {
        RaiseOSError(kErrAccessDenied);
    }
    // What the children inherit is worked out once per group and handed down. One failing item
    // anywhere below refuses the whole request.
    if (item.IsGroup) {
        const DatabaseRights::Inherited below = held.Below(item, above);
        for (const TInfo2Item& child : item.SubItems()) {
            RequireShareable(held, lines, child, below, needed, mask, false);
        }
    }
}

std::string_view LineEntry(std::string_view line) {
    // "A1=5" gives "A1". A line without "=" is returned whole, as substr takes npos as the full
    // length.
    return line.substr(0, line.find('='));
}

}  // namespace

// The request is decoded into a local permission, the fields the server owns are overwritten, and
// the checks run on that result. The stored permission is not changed until AssignTo near the end.
// Returns the permission's id, which for a new one the client learns only this way.
std::string PermissionHandlers::SavePermission(const std::shared_ptr<TCRVUserObject>& user,
                                               std::string_view database, bool adding,
                                               std::string_view permissionId, std::string_view json,
                                               AuditFields& audit, SettingsChanges& changes) {
    // First the id as it was sent, then the name once the database is found: a request for an
    // unknown database still shows in the audit what was asked for.
    audit.database = database;
    const auto storage = env_.data.Storage();
    const auto fileObj = DatabaseById(env_.data, *storage, database);
    audit.database = fileObj->Name();
    audit.objectId = database;
    const TDateTime now = env_.clock.Now();
    const PermissionCaller caller = CheckCaller(*storage, *user, *fileObj, now);
    TCRVAccessRights permission;
    DecodePermission(json, permission);
    // A line's rights read as 0 when they are no decimal number: a deny
    // would be dropped, an allow would not be what was asked for.
    for (const auto* lines : {&permission.ItemAllowRights, &permission.ItemDenyRights}) {
        for (const std::string& line : *lines) {
            if (!IsRightsLine(line)) {
                RaiseOSError(kErrInvalidData);
            }
        }
    }
    // Points into the database's list, so nothing may be added to or removed from that list before
    // AssignTo. It stays null when adding.
    TCRVAccessRights* stored = nullptr;
    if (!adding) {
        // An empty id is not looked up at all and ends in the same error as an unknown one.
        stored =
            permissionId.empty() ? nullptr : fileObj->AccessUsers().FindByFingerPrint(permissionId);
        if (stored == nullptr) {
            RaiseOSError(kErrInvalidOid);
        }
        // A change is open to administrators, the issuer and the approvers already stored. The
        // approvers in the request do not count, or callers could name themselves.
        const bool approver =
            std::any_of(stored->Approvers.begin(), stored->Approvers.end(),
                        [&](const std::string& id) { return SameText(id, caller.id); });
        if (!caller.admin && !SameText(stored->Issuer, caller.id) && !approver) {
            throw Exception(env_.texts.Text("IDS_203"));
        }
    }
    if (adding) {
        // Ids of permissions are the server's: a client's id could shadow
        // another permission's.
        permission.ID = GenerateGUID();
        permission.Issuer = caller.id;
    } else {
        // The id and the issuer of a stored permission survive every change, whatever the client
        // sent.
        permission.ID = stored->ID;
        permission.Issuer = stored->Issuer;
    }
    if (!caller.admin) {
        // Database-wide rights, and taking rights away from others, are the
        // administrators' to do; the issuer,
        // the approvers and a seal's progress are never the client's word.
        if (permission.Attr != 0 || permission.AttrDeny != 0 ||
            !permission.ItemDenyRights.empty()) {
            RaiseOSError(kErrAccessDenied);
        }
        if (adding) {
            // A new permission may ask for a seal, but not for a state beyond ssSealed and not
            // with approvers already entered.
            if (permission.SealStatus > ssSealed || !permission.Approvers.empty()) {
                RaiseOSError(kErrAccessDenied);
            }
        } else {
            // With the stored values put back, sealChanged below is false, so a caller who is not
            // an administrator can change the rest of the permission without touching the seal.
            permission.SealStatus = stored->SealStatus;
            permission.Approvers = stored->Approvers;
        }
    }
    // A new permission has nothing to compare with, so any seal state or approver counts as a
    // change. For a stored one only a difference does.
    const bool sealChanged = adding
                                 ? permission.SealStatus != ssNone || !permission.Approvers.empty()
                                 : permission.SealStatus != stored->SealStatus ||
                                       !SameIdLists(permission.Approvers, stored->Approvers);
    // Asked of administrators too. It is given the approvers from before the change, and none for
    // a new permission, so the request cannot supply its own authority.
    if (sealChanged &&
        !MayChangeSeal(*storage, permission.UserID, permission.Issuer,
                       adding ? std::vector<std::string>() : stored->Approvers, caller.id)) {
        RaiseOSError(kErrAccessDenied);
    }
    // Shows what remains after the denials: allowed 0x7 with denied 0x2 is listed as 0x5.
    std::string detail =
        FormatText("%s - %s",
                   {fileObj->Name(), RightsToStr(permission.Attr & ~permission.AttrDeny)}) +
        "\r\n";
    {
        const std::lock_guard lock(*fileObj);
        TPassFile& db = *fileObj->FileData();
        // Left empty for administrators, who skip the sharing check below. The loop still runs for
        // them, as the alert's text lists each entry with its path.
        std::optional<DatabaseRights> held;
        if (!caller.admin) {
            held.emplace(*storage, user.get(), *fileObj, now);
        }
        for (const std::string& line : permission.ItemAllowRights) {
            TInfo2Item& entry = FindClientEntry(db, LineEntry(line));
            const std::uint32_t mask = LineRights(line);
            if (held) {
                // Passing on a sealed permission takes the seal right on top of the share right,
                // so needed is then 0x60000 instead of 0x20000.
                const std::uint32_t needed =
                    kPermRightShare | (permission.SealStatus > 0 ? kPermRightSeal : 0);
                // The walk starts at the named entry with what it inherits from its parent. All
                // lines go along, so it can tell which items below have a line of their own.
                RequireShareable(*held, permission.ItemAllowRights, entry,
                                 held->Below(entry.ParentItem()), needed, mask, true);
            }
            detail += FormatText("%s - %s", {entry.FullPath(), RightsToStr(mask)}) + "\r\n";
        }
    }
    // Stands after the last check and before the first edit: a refused request announces no
    // change.
    changes.Changing(*storage, SettingsChanges::Kind::Database, fileObj->ID());
    if (adding) {
        // The new place in the list is created only here, so none of the refusals above can leave
        // an empty permission behind.
        permission.AssignTo(fileObj->AccessUsers().Add());
    } else {
        permission.AssignTo(*stored);
    }
    audit.reason = ReasonFor(env_.texts, *storage, permission.UserID);
    const std::string message =
        FormatText(env_.texts.Text(adding ? "IDS_452" : "IDS_453"), {fileObj->Name()}) + "\r\n" +
        audit.reason + "\r\n" + detail;
    env_.alerts.EnumAlerts(user.get(), adding ? taPermissionAdded : taPermissionModified, message,
                           fileObj.get(), {}, {}, true);
    return permission.ID;
}

void PermissionHandlers::DeletePermissions(const std::shared_ptr<TCRVUserObject>& user,
                                           std::string_view database, std::string_view ids,
                                           AuditFields& audit, SettingsChanges& changes,
                                           std::string_view address) {
    audit.database = database;
    const auto storage = env_.data.Storage();
    const auto fileObj = DatabaseById(env_.data, *storage, database);
    audit.database = fileObj->Name();
    audit.objectId = database;
    const PermissionCaller caller = CheckCaller(*storage, *user, *fileObj, env_.clock.Now());
    // Every id is checked before the first goes: a refused request leaves
    // the permissions as they were.
    std::vector<TCRVAccessRights*> doomed;
    for (const std::string& id : SplitIdList(ids)) {
        // Empty parts of the id list are skipped, so they do not fail as unknown ids.
        if (id.empty()) {
            continue;
        }
        // Names the id being checked, so the audit of a refused request shows which one it was. It
        // is cleared once all have passed.
        audit.objectName = id;
        TCRVAccessRights* permission = fileObj->AccessUsers().FindByFingerPrint(id);
        if (permission == nullptr) {
            RaiseOSError(kErrInvalidOid);
        }
        // Two conditions: the caller is an administrator or the issuer, and MayDropPermission
        // agrees. The second holds for administrators as well.
        if ((!caller.admin && !SameText(permission->Issuer, caller.id)) ||
            !MayDropPermission(*storage, *permission, caller.id)) {
            RaiseOSError(kErrAccessDenied);
        }
        // An id listed twice finds the same permission. Without this test it would be removed a
        // second time through a pointer that is no longer valid.
        if (std::find(doomed.begin(), doomed.end(), permission) == doomed.end()) {
            doomed.push_back(permission);
        }
    }
    audit.objectName.clear();
    std::vector<std::string> holders;
    holders.reserve(doomed.size());
    // The names are gathered before the removal, because the permissions they are read from are
    // gone when the audit entries are written.
    for (const TCRVAccessRights* permission : doomed) {
        holders.push_back(TServerViews::GetHolderName(*storage, permission->UserID));
    }
    changes.Changing(*storage, SettingsChanges::Kind::Database, fileObj->ID());
    for (TCRVAccessRights* permission : doomed) {
        fileObj->AccessUsers().Remove(permission);
    }
    for (const std::string& holder : holders) {
        // One audit entry and one alert for each removed permission, written after all removals
        // are done.
        env_.audit.SysLog({.user = caller.name,
                           .address = address,
                           .eventId = 622,
                           .database = fileObj->Name(),
                           .objectId = database,
                           .objectName = holder});
        env_.alerts.EnumAlerts(user.get(), taPermissionDeleted,
                               FormatText(env_.texts.Text("IDS_318"), {holder, fileObj->Name()}),
                               fileObj.get(), {}, {}, true);
    }
}

// Takes the allow lines of the given entries out of the permissions the caller issued, and removes
// a permission that loses its last allow line this way. Permissions of other issuers stay as they
// are, even when an administrator asks.
void PermissionHandlers::DeleteEntryPermissions(const std::shared_ptr<TCRVUserObject>& user,
                                                std::string_view database,
                                                std::string_view entryIds, AuditFields& audit,
                                                SettingsChanges& changes,
                                                std::string_view address) {
    audit.database = database;
    const auto storage = env_.data.Storage();
    const auto fileObj = DatabaseById(env_.data, *storage, database);
    audit.database = fileObj->Name();
    audit.objectId = database;
    const TDateTime now = env_.clock.Now();
    const PermissionCaller caller = CheckCaller(*storage, *user, *fileObj, now);
    // Every entry is checked before a line goes: a refused request leaves
    // the permissions as they were.
    std::vector<std::string> fingerPrints;
    for (const std::string& id : SplitIdList(entryIds)) {
        if (id.empty()) {
            continue;
        }
        audit.objectName = id;
        // Taken anew for each id and held while the entry is in use, since the reference points
        // into the loaded database.
        const std::lock_guard lock(*fileObj);
        TInfo2Item& entry = FindClientEntry(*fileObj->FileData(), id);
        // The share right is asked for on each entry by itself; administrators need none.
        if (!caller.admin) {
            RequireRights(*storage, *user, *fileObj, &entry, kPermRightShare, now);
        }
        // The entry's own fingerprint is kept instead of the text the client sent, because the
        // lines are compared by it further down.
        fingerPrints.push_back(entry.FingerPrint);
    }
    audit.objectName.clear();
    const auto named = [&](const std::string& line) {
        return std::any_of(fingerPrints.begin(), fingerPrints.end(), [&](const std::string& print) {
            return SameText(LineEntry(line), print);
        });
    };
    std::vector<std::string> holders;
    changes.Changing(*storage, SettingsChanges::Kind::Database, fileObj->ID());
    TCRVAccessUsers& list = fileObj->AccessUsers();
    // Runs from the end, so Delete(i) moves only items already visited. With three permissions i
    // takes 2, 1 and 0; with none the body is not entered.
    for (std::size_t i = list.Count(); i-- > 0;) {
        TCRVAccessRights& permission = list[i];
        if (!SameText(permission.Issuer, caller.id)) {
            continue;
        }
        const auto removed = std::erase_if(permission.ItemAllowRights, named);
        // The test for 0 protects a permission that had no allow lines to begin with: its list is
        // empty too, and it would otherwise be deleted. With lines for A and B, removing A leaves
        // B and the permission stays; removing both deletes it.
        if (removed == 0 || !permission.ItemAllowRights.empty()) {
            continue;
        }
        // Read before Delete, after which the reference to the permission must not be used.
        holders.push_back(TServerViews::GetHolderName(*storage, permission.UserID));
        list.Delete(i);
    }
    // Only permissions that went as a whole are reported here; one that merely lost some lines
    // gets no entry from this loop.
    for (const std::string& holder : holders) {
        env_.audit.SysLog({.user = caller.name,
                           .address = address,
                           .eventId = 622,
                           .database = fileObj->Name(),
                           .objectId = database,
                           .objectName = holder});
        env_.alerts.EnumAlerts(nullptr, taPermissionDeleted,
                               FormatText(env_.texts.Text("IDS_318"), {holder, fileObj->Name()}),
                               fileObj.get(), {}, {}, true);
    }
}

void PermissionHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    // Serves both adding and changing. The text holds the database id, data the permission id and
    // data2 the JSON; when adding, data is ignored, and the request type tells the two apart.
    const auto save = [this](HandlerCall& call) {
        const bool adding = call.packet.dwRequestType == rqAddPermission;
        const std::string id =
            SavePermission(call.user, call.packet.GetText(), adding,
                           adding ? std::string() : call.packet.GetDataText(),
                           call.packet.GetData2Text(), call.audit, call.commit.Settings());
        call.packet.dwResult = rcOK;
        // Set after SavePermission has returned, since until then the text still holds the
        // database id the call reads.
        call.packet.SetText(id);
        call.packet.ClearData();
        call.packet.ClearData2();
    };
    kit_.Route(*this, dispatcher, rqAddPermission, save);
    kit_.Route(*this, dispatcher, rqModifyPermission, save);
    // Here data holds the list of permission ids. The peer address is passed along for the audit
    // entries, and the reply leaves the text as it came.
    kit_.Route(*this, dispatcher, rqDeletePermissions, [this](HandlerCall& call) {
        DeletePermissions(call.user, call.packet.GetText(), call.packet.GetDataText(), call.audit,
                          call.commit.Settings(), call.context.PeerAddress);
        call.packet.dwResult = rcOK;
        call.packet.ClearData();
        call.packet.ClearData2();
    });
    // Same packet layout as the route above, but the list in data names entries of the database,
    // not permissions.
    kit_.Route(*this, dispatcher, rqDeleteEntryPermissions, [this](HandlerCall& call) {
        DeleteEntryPermissions(call.user, call.packet.GetText(), call.packet.GetDataText(),
                               call.audit, call.commit.Settings(), call.context.PeerAddress);
        call.packet.dwResult = rcOK;
        call.packet.ClearData();
        call.packet.ClearData2();
    });
}

}  // namespace cv
