#pragma once
// The permissions view's logic: the permission list of the database the
// databases view selected, the effective rights of the selected
// permission's principal on the database and on each entry and folder, and
// the flows of its three actions. Everything is held by id and looked up
// again in the session, since any list reply rebuilds the session's objects.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/client/permission_requests.h"
#include "console/models/common/edit_conflict.h"
#include "console/models/common/list_view_model.h"
#include "console/models/permissions/right_origins.h"
#include "platform/datetime.h"

namespace cv {

struct ConsoleSession;
struct EntryNode;
class EntryTree;
class ConsoleRights;
class TCRVAccessRights;
class TCRVFileObject;
class TCRVPolicyObject;
class TCrvAdObject;

// What the flows open and ask.
// A prompt that cannot ask declines: each question's body answers no (or
// cancel) and a notice's shows nothing, so a stand-in overrides only what
// its test meets.
class PermissionViewPrompts : public EditConflictPrompt {
  public:
    // The permission editor on the database object, the permission (in its
    // list) and that database's entry tree; true on OK, with the permission
    // changed in place.
    virtual bool EditPermission(const TCRVFileObject& /*database*/,
                                TCRVAccessRights& /*permission*/, bool /*isNew*/,
                                const EntryTree& /*tree*/) {
        return false;
    }
    // The names of the accounts and groups whose permissions go.
    virtual bool ConfirmDeletePermissions(std::span<const std::string> /*names*/) { return false; }

  protected:
    ~PermissionViewPrompts() = default;
};

// The list's columns: Name (the one the search looks at), Valid from,
// Valid to, Rights, Entries and folders, Issuer, Seal status.
std::vector<ListColumn> PermissionColumns();
// One row per permission whose principal the console knows, in list order;
// the row's id is the permission's.
std::vector<ListRow> PermissionRows(const ConsoleSession& session, const TCRVFileObject& database);
// The view's rights text of a permission: the policy applied to the allowed
// rights, then the denied ones removed; then what it denies ("denies
// access", or the denied rights' letters). The list sorts by this text.
std::string PermissionRightsText(const ConsoleSession& session, const TCRVAccessRights& permission);
// How many entry and folder lines the permission allows and denies by; empty
// without any.
std::string PermissionLinesText(const TCRVAccessRights& permission);
std::string PermissionsStatusText(std::size_t shown, std::size_t total, bool searching);
// "PERMISSIONS - <name>", or "PERMISSIONS" without a database.
std::string PermissionsHeader(const ConsoleSession& session);

// The entry tree of the database as its last tree reply carried it; empty
// when none came or it cannot be read.
EntryTree DatabaseEntryTree(const ConsoleSession& session, std::string_view databaseId);

// The effective rights the view shows for the selected permission, and
// where each comes from. Lives for one showing of the panel: it keeps the
// database object it was made from.
class PermissionsViewRights {
  public:
    // permissionId empty: nothing selected.
    PermissionsViewRights(const ConsoleSession& session, std::string_view databaseId,
                          std::string_view permissionId, TDateTime now);
    ~PermissionsViewRights();
    PermissionsViewRights(const PermissionsViewRights&) = delete;
    PermissionsViewRights& operator=(const PermissionsViewRights&) = delete;

    const TCrvAdObject* Principal() const noexcept { return principal_.get(); }
    bool Selected() const noexcept { return selected_; }
    std::uint32_t OnDatabase() const noexcept { return onDatabase_; }
    std::uint32_t OnEntry(const EntryNode& entry) const;
    // The selected permission has a line of its own for the entry.
    bool HasOwnLine(const EntryNode& entry) const;
    // "Effective rights for <name>", or "Effective rights".
    std::string TabCaption() const;

    // One right on the database (entry null) or on an entry or folder: its
    // state, the letters of where it comes from and the words why. Without
    // a selected permission only the state.
    RightReason Explain(const EntryNode* entry, std::uint32_t bit) const;
    // The same for an entry whose rights word OnEntry gave already.
    RightReason Explain(const EntryNode& entry, std::uint32_t bit, std::uint32_t onEntry) const;
    // The seal in force on the entry for the principal, in words; empty
    // when none holds it.
    std::string SealNote(const EntryNode& entry) const;
    // The line naming what is sealed for the principal in the tree.
    std::string SealSummary(const EntryTree& tree) const;

  private:
    const ConsoleSession& session_;
    bool selected_ = false;
    std::shared_ptr<const TCrvAdObject> principal_;
    std::shared_ptr<TCRVFileObject> database_;
    const TCRVAccessRights* permission_ = nullptr;
    std::unique_ptr<TCRVPolicyObject> policy_;
    std::unique_ptr<ConsoleRights> rights_;
    std::unique_ptr<RightOrigins> origins_;
    std::uint32_t onDatabase_ = 0;
};

// The flows, on the database selected in the databases view. New and edit
// first read that database's tree when none came yet, so that the editor
// lists its entries and no other's. Each refreshes the permissions
// afterwards, also when the request failed; a failure reaches the caller
// after the refresh.
// New: a permission of the signed-in administrator, valid from today, with
// nothing allowed; Cancel leaves the database's list as it was.
bool NewPermission(ConsoleSession& session, PermissionRequests& requests,
                   PermissionViewPrompts& prompts, TDateTime now);
bool EditPermission(ConsoleSession& session, PermissionRequests& requests,
                    PermissionViewPrompts& prompts, std::string_view permissionId);
bool DeletePermissions(ConsoleSession& session, PermissionRequests& requests,
                       PermissionViewPrompts& prompts, const std::vector<std::string>& ids);

}  // namespace cv
