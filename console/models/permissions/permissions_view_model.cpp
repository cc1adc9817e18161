/*
 * Builds the permission list of a database, the effective rights behind a selected permission, and
 * the flows that add, edit and delete permissions. The list and the rights only read the session.
 * The flows take the selected database's id, let the prompts change or confirm, send the request
 * and mark the permissions stale. A refresh replaces the session's objects, so the flows look
 * database and permission up again by id after it and carry edits across in copies of their own.
 */
#include "console/models/permissions/permissions_view_model.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/model/groups.h"
#include "common/model/policies.h"
#include "common/model/rights_engine.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/utils.h"
#include "common/wire/database_tree.h"
#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/client/permission_requests.h"
#include "console/models/common/console_dates.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/permissions/permission_rights.h"
#include "platform/exceptions.h"

namespace cv {

namespace {

// Values up to and including 1 count as no date and leave the cell blank.
std::string DayText(TDateTime day) {
    return day > 1 ? ConsoleDate(day) : std::string();
}

// Runs the flow; the permissions count as stale however it ends, so that
// the tree is read again after the action (ConsoleClient::FollowChanges)
// even when the editor, which changes the listed permission itself, was
// cancelled.
template <class Flow>
void ThenReadAgain(ConsoleSession& session, Flow flow) {
    // The destructor does the marking, so it also happens when flow throws, and the exception
    // still reaches the caller. The bit is ORed in to keep other kinds already marked stale.
    struct Stale {
        ConsoleSession& session;
        ~Stale() { session.staleKinds |= object_kind::kPermissions; }
    } stale{session};
    flow();
}

// The database's tree for its editor: read first when none came yet, since
// the tree held may be of another database only.
EntryTree TreeForEditor(const ConsoleSession& session, PermissionRequests& requests,
                        const std::string& databaseId) {
    // One refresh is tried. If it brings no tree for this database, the editor opens on an empty
    // one. Callers must drop database and permission pointers taken before this call.
    if (!session.databaseTrees.contains(databaseId)) {
        requests.Refresh(nsPermissions);
    }
    return DatabaseEntryTree(session, databaseId);
}

}  // namespace

// The order here must match the cells PermissionRows fills.
std::vector<ListColumn> PermissionColumns() {
    return {{ConsoleText("colName"), 220, true, true},
            {ConsoleText("colValidFrom"), 100, true, false},
            {ConsoleText("colValidTo"), 100, true, false},
            {ConsoleText("colRights"), 150, true, false},
            {ConsoleText("colEntryLines"), 130, true, false},
            {ConsoleText("colIssuer"), 150, true, false},
            {ConsoleText("colSealStatus"), 140, true, false}};
}

std::string PermissionRightsText(const ConsoleSession& session,
                                 const TCRVAccessRights& permission) {
    TCRVPolicyObject policy;
    CopyDefaultPolicy(session, policy);
    // The policy comes first and the denials last, so a right the policy leaves in or adds is
    // still removed when denied. With a policy that changes nothing, 0x3 allowed and 0x2 denied
    // leaves 0x1.
    const std::string allowed =
        RightsToStr(policy.ModifyAttr(permission.Attr) & ~permission.AttrDeny);
    // A permission that only denies would otherwise show an empty cell, as
    // if it did nothing.
    std::string denied;
    // Denied opening outranks the rest: the other denied rights are then not listed.
    if ((permission.AttrDeny & arOpenDatabase) != 0) {
        denied = ConsoleText("PermDeniesAccess");
    } else if ((permission.AttrDeny & RowMask(kDatabaseRightBits)) != 0) {
        // The letters of the rights denied; a missing Read is no "X" here.
        std::string letters = RightsToStr(permission.AttrDeny | arOpenDatabase);
        // The first character is kept only when Read itself is denied. Otherwise a dash replaces
        // it, and the remaining letters keep their places.
        if ((permission.AttrDeny & arRead) == 0) {
            letters[0] = '-';
        }
        denied = ConsoleTextWith("PermDenies", letters);
    }
    // With one part empty the sum is just the other part, without the separating spaces.
    if (allowed.empty() || denied.empty()) {
        return allowed + denied;
    }
    return allowed + "  " + denied;
}

std::string PermissionLinesText(const TCRVAccessRights& permission) {
    const std::size_t allow = permission.ItemAllowRights.size();
    const std::size_t deny = permission.ItemDenyRights.size();
    if (allow == 0 && deny == 0) {
        return {};
    }
    return ConsoleTextArgs("PermLines", {std::to_string(allow), std::to_string(deny)});
}

std::vector<ListRow> PermissionRows(const ConsoleSession& session, const TCRVFileObject& database) {
    std::vector<ListRow> rows;
    for (const TCRVAccessRights& permission : database.AccessUsers()) {
        const std::shared_ptr<TCrvAdObject> principal =
            FindUserOrGroupByID(session, permission.UserID);
        // The row is dropped, so the list can be shorter than the database's permissions.
        if (principal == nullptr) {
            continue;
        }
        ListRow row;
        row.id = permission.ID;
        // An account gets image 61, any other principal 103.
        row.image = dynamic_cast<const TCRVUserObject*>(principal.get()) != nullptr ? 61 : 103;
        row.tone = principal->Disabled() ? RowTone::Grey : RowTone::Normal;
        const auto issuer = session.users.FindByID(permission.Issuer);
        // One cell per column of PermissionColumns, in the same order. A seal status of 0 stays
        // blank, whereas an issuer the session doesn't know is shown as "<Unknown>".
        row.cells = {
            principal->Name(),
            DayText(permission.ValidFrom),
            DayText(permission.ExpiryDate),
            PermissionRightsText(session, permission),
            PermissionLinesText(permission),
            issuer != nullptr ? issuer->Name() : std::string("<Unknown>"),
            permission.SealStatus != 0 ? SealStatusToStr(permission.SealStatus) : std::string()};
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string PermissionsStatusText(std::size_t shown, std::size_t total, bool searching) {
    return ListStatusText("PermFiltered", "PermAll", "PermNone", shown, total, searching);
}

std::string PermissionsHeader(const ConsoleSession& session) {
    const auto database = FindDatabaseByID(session, session.selectedDatabaseId);
    return database != nullptr ? ConsoleTextWith("PermHeader", database->Name())
                               : ConsoleText("PermHeaderNone");
}

// Built in steps that depend on each other: database, permission, principal, policy, rights,
// origins. Without the database the last three stay null, and the other methods test for that.
// permission_ points into the list owned by database_, whose shared pointer keeps the object alive
// even after the session replaces it. The session itself is held by reference and must outlive
// this object.
PermissionsViewRights::PermissionsViewRights(const ConsoleSession& session,
                                             std::string_view databaseId,
                                             std::string_view permissionId, TDateTime now)
    : session_(session), database_(FindDatabaseByID(session, databaseId)) {
    permission_ = database_ != nullptr && !permissionId.empty()
                      ? database_->AccessUsers().FindByFingerPrint(permissionId)
                      : nullptr;
    // True also when the permission's principal is unknown to the session, so Selected() doesn't
    // promise a non-null Principal().
    selected_ = permission_ != nullptr;
    if (selected_) {
        principal_ = FindUserOrGroupByID(session, permission_->UserID);
    }
    if (database_ != nullptr) {
        policy_ = std::make_unique<TCRVPolicyObject>();
        CopyDefaultPolicy(session, *policy_);
        // Made even without a principal, so that Explain can still give a state.
        rights_ =
            std::make_unique<ConsoleRights>(ConsoleRightsScreen::PermissionsView, principal_.get(),
                                            *database_, session.groups, *policy_, now);
        origins_ = std::make_unique<RightOrigins>(session, *rights_, *policy_, principal_.get(),
                                                  permission_);
        // Computed once for the given now. A later change in the session needs a new object.
        onDatabase_ = rights_->OnDatabase();
    }
}

// Defined here because the header only forward-declares the policy and rights classes, and
// unique_ptr needs the complete types to delete them.
PermissionsViewRights::~PermissionsViewRights() = default;

std::uint32_t PermissionsViewRights::OnEntry(const EntryNode& entry) const {
    // Both tests are needed: with a database but no principal, rights_ exists and the answer must
    // still be 0.
    if (rights_ == nullptr || principal_ == nullptr) {
        return 0;
    }
    return RightsOnNode(*rights_, entry);
}

// Looks at lines for this very entry, allowing or denying. A line on a folder above it doesn't
// count.
bool PermissionsViewRights::HasOwnLine(const EntryNode& entry) const {
    return permission_ != nullptr &&
           (FindItemLine(permission_->ItemAllowRights, entry.fingerPrint) != nullptr ||
            FindItemLine(permission_->ItemDenyRights, entry.fingerPrint) != nullptr);
}

RightReason PermissionsViewRights::Explain(const EntryNode* entry, std::uint32_t bit) const {
    if (origins_ == nullptr) {
        return {};
    }
    if (entry == nullptr) {
        return origins_->OnDatabase(bit);
    }
    return origins_->OnEntry(*entry, bit);
}

// onEntry must be the result of OnEntry for the same entry. It is passed on unchecked, and a word
// from another entry would be explained as if it were this one's.
RightReason PermissionsViewRights::Explain(const EntryNode& entry, std::uint32_t bit,
                                           std::uint32_t onEntry) const {
    return origins_ != nullptr ? origins_->OnEntry(entry, bit, onEntry) : RightReason{};
}

std::string PermissionsViewRights::SealNote(const EntryNode& entry) const {
    const TCRVAccessRights* seal = origins_ != nullptr ? origins_->SealOn(entry) : nullptr;
    // A seal can be found only through origins_, so a non-null seal means origins_ may be used.
    return seal != nullptr ? origins_->SealNote(*seal) : std::string();
}

std::string PermissionsViewRights::SealSummary(const EntryTree& tree) const {
    return origins_ != nullptr ? origins_->SealSummary(tree) : std::string();
}

// Decodes the stored bytes anew on each call, so the result stays usable when a later reply
// replaces them. A caller can't tell a missing tree from an unreadable one, as both come back
// empty.
EntryTree DatabaseEntryTree(const ConsoleSession& session, std::string_view databaseId) {
    const auto found = session.databaseTrees.find(databaseId);
    if (found == session.databaseTrees.end()) {
        return {};
    }
    try {
        // The bytes are viewed as characters in place, without a copy.
        return DecodeDatabaseTree(std::string_view(
            reinterpret_cast<const char*>(found->second.data()), found->second.size()));
    } catch (const Exception&) {
        // An unreadable tree shows the database alone.
        return {};
    }
}

// Goes by the principal, not by the selection: a selected permission with an unknown principal
// gets the plain caption.
std::string PermissionsViewRights::TabCaption() const {
    return principal_ != nullptr ? ConsoleTextWith("PermEffectiveFor", principal_->Name())
                                 : ConsoleText("PermEffective");
}

bool NewPermission(ConsoleSession& session, PermissionRequests& requests,
                   PermissionViewPrompts& prompts, TDateTime now) {
    // A copy, so the whole flow stays on one database even if the selection changes meanwhile.
    const std::string databaseId = session.selectedDatabaseId;
    // Checked before the tree is asked for, so that no request goes out without a database.
    if (FindDatabaseByID(session, databaseId) == nullptr) {
        return false;
    }
    const EntryTree tree = TreeForEditor(session, requests, databaseId);
    // Looked up after the tree's reply, which reloads the database object.
    const auto database = FindDatabaseByID(session, databaseId);
    if (database == nullptr) {
        return false;
    }
    // The draft goes into the live list because the editor works on a permission in its list. From
    // here on, a cancel has to take it out again.
    TCRVAccessRights& added = database->AccessUsers().Add();
    added.Attr = 0;
    // The server names the signed-in administrator as issuer; the editor
    // decides the seal entitlement by the same id.
    added.Issuer = session.myId;
    // Drops the time of day: 45000.75 becomes 45000, the start of that day.
    added.ValidFrom = std::floor(now);
    // Kept by value to find the draft again after the editor closes.
    const std::string id = added.ID;
    bool ok = false;
    ThenReadAgain(session, [&] {
        ok = prompts.EditPermission(*database, added, true, tree);
        if (ok) {
            // The request gets a copy that doesn't depend on the list's own object.
            TCRVAccessRights sent;
            added.AssignTo(sent);
            // If this throws, the result is never returned. The caller gets the exception after
            // the permissions are marked stale.
            requests.AddPermission(databaseId, sent);
        } else if (TCRVAccessRights* left = database->AccessUsers().FindByFingerPrint(id)) {
            database->AccessUsers().Remove(left);
        }
    });
    return ok;
}

// The editor changes the listed permission in place, so three states are kept apart: opened as the
// editor found it, edited as the user left it, and now as the server has it after a refresh.
// Comparing opened with now shows what others changed, and edited is what gets sent.
bool EditPermission(ConsoleSession& session, PermissionRequests& requests,
                    PermissionViewPrompts& prompts, std::string_view permissionId) {
    const std::string databaseId = session.selectedDatabaseId;
    if (FindDatabaseByID(session, databaseId) == nullptr) {
        return false;
    }
    const EntryTree tree = TreeForEditor(session, requests, databaseId);
    const auto database = FindDatabaseByID(session, databaseId);
    TCRVAccessRights* permission =
        database != nullptr ? database->AccessUsers().FindByFingerPrint(permissionId) : nullptr;
    if (permission == nullptr) {
        return false;
    }
    // The snapshot must be taken before the editor opens, since the original values are gone from
    // the list afterwards.
    TCRVAccessRights opened;
    permission->AssignTo(opened);
    bool ok = false;
    ThenReadAgain(session, [&] {
        ok = prompts.EditPermission(*database, *permission, false, tree);
        if (!ok) {
            return;
        }
        // Another administrator may have changed the permission while the
        // editor was open: the refresh replaces the database's copy, so the
        // edit is kept aside first.
        TCRVAccessRights edited;
        permission->AssignTo(edited);
        // Puts the original values back before the refresh, so that if it fails the list doesn't
        // show an edit that was never saved. It has to follow the copy into edited, which would
        // otherwise lose the user's changes.
        opened.AssignTo(*permission);
        requests.Refresh(nsPermissions);
        // The earlier database and permission pointers refer to objects from before the refresh,
        // hence the new lookup by id.
        const auto fresh = FindDatabaseByID(session, databaseId);
        const TCRVAccessRights* now =
            fresh != nullptr ? fresh->AccessUsers().FindByFingerPrint(edited.ID) : nullptr;
        const std::string name = UserOrGroupName(session, opened.UserID);
        // The user's own edit is no part of this comparison. If another administrator moved only
        // the expiry date, the list holds just the "PermValidTo" caption. A permission no longer
        // found is passed as gone instead of as changed.
        ok = MaySave(prompts, name,
                     now != nullptr ? PermissionChanges(opened, *now) : GoneFromServer());
        if (ok) {
            // Sends the whole edited copy. Nothing from the refreshed permission is merged into
            // it.
            requests.ModifyPermission(databaseId, edited);
        }
    });
    return ok;
}

// Needs no entry tree, so unlike the other two flows it sends nothing before the user has
// confirmed.
bool DeletePermissions(ConsoleSession& session, PermissionRequests& requests,
                       PermissionViewPrompts& prompts, const std::vector<std::string>& ids) {
    const std::string databaseId = session.selectedDatabaseId;
    const auto database = FindDatabaseByID(session, databaseId);
    if (ids.empty() || database == nullptr) {
        return false;
    }
    std::vector<std::string> names;
    // Names follow the database's list order, not that of ids. Two permissions of one principal
    // give its name twice.
    for (const TCRVAccessRights& permission : database->AccessUsers()) {
        if (std::find(ids.begin(), ids.end(), permission.ID) != ids.end()) {
            names.push_back(UserOrGroupName(session, permission.UserID));
        }
    }
    // A refusal returns before ThenReadAgain, so nothing is marked stale.
    if (!prompts.ConfirmDeletePermissions(names)) {
        return false;
    }
    ThenReadAgain(session, [&] { requests.DeletePermissions(databaseId, ids); });
    // Reached only when the request didn't throw.
    return true;
}

}  // namespace cv
