#pragma once
// The permission editor's logic: one permission of one database, its
// principal, validity, database rights, entry and folder rights, seal state
// and approvers. It edits a copy of the database object (so the effective
// rights it shows count the unsaved state of the permission) and hands the
// permission back on OK; sending it is the permissions view's job.
//
// The two matrices carry the click rules: a rule that changes another box
// raises that box's event in turn, so the rules below cascade. Loading sets
// a flag under which the rules do nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/policies.h"
#include "common/model/rights_engine.h"
#include "console/models/common/check_matrix_model.h"
#include "console/models/permissions/right_origins.h"
#include "platform/datetime.h"

namespace cv {

struct ConsoleSession;
struct EntryNode;
class EntryTree;
class TCRVAccessRights;
class TCrvAdObject;

enum class ApproverAnswer { Yes, No, Cancel, YesToAll, NoToAll };

// What the editor asks the person at the screen.
// A prompt that cannot ask declines: each question's body answers no (or
// cancel) and a notice's shows nothing, so a stand-in overrides only what
// its test meets.
class PermissionEditorPrompts {
  public:
    // The information about granting admin rights; shown once per dialog.
    virtual void GrantWarning() {}
    // Whether to add an approver without an e-mail address; several: more
    // than one user was chosen, so the "to all" answers are offered.
    virtual ApproverAnswer AddWithoutEmail(std::string_view /*userName*/, bool /*several*/) {
        return ApproverAnswer::Cancel;
    }
    virtual bool ConfirmDeleteApprovers() { return false; }

  protected:
    ~PermissionEditorPrompts() = default;
};

class PermissionEditor {
  public:
    // The permission with that id must be in the database object's list (a
    // new one is added by the caller). tree: the database's entry skeleton,
    // null when it could not be read. today: the day the pickers start on.
    PermissionEditor(const ConsoleSession& session, const TCRVFileObject& database,
                     std::string_view permissionId, bool isNew, const EntryTree* tree,
                     PermissionEditorPrompts& prompts, TDateTime now);
    ~PermissionEditor();
    PermissionEditor(const PermissionEditor&) = delete;
    PermissionEditor& operator=(const PermissionEditor&) = delete;

    CheckMatrixModel& Rights() noexcept { return rights_; }
    CheckMatrixModel& EntryRights() noexcept { return entryRights_; }
    const TCRVAccessRights& Permission() const noexcept { return *permission_; }
    const TCrvAdObject* Principal() const noexcept { return principal_.get(); }
    bool IsNew() const noexcept { return isNew_; }
    const EntryTree* Tree() const noexcept { return tree_; }
    // The database's name, and " - Permissions for <name>" once a principal
    // is known.
    std::string Caption() const;
    std::string DatabaseName() const { return copy_.Name(); }
    // OK and the effective rights need a principal.
    bool CanConfirm() const noexcept { return principal_ != nullptr; }

    // A new permission's principal (null: none chosen). The boxes stay.
    void ChoosePrincipal(std::shared_ptr<const TCrvAdObject> principal);

    // Validity: the day (time cut) or, unchecked, no limit.
    bool HasValidFrom() const;
    bool HasExpiry() const;
    TDateTime ValidFromDay() const;
    TDateTime ExpiryDay() const;
    // The earliest day the pickers accept: today for a new permission.
    TDateTime MinimumDay() const noexcept { return minimumDay_; }
    void SetValidFrom(bool on, TDateTime day);
    void SetExpiry(bool on, TDateTime day);

    // The principal's database rights with the permission as it stands.
    std::uint32_t EffectiveOnDatabase() const noexcept { return onFile_; }

    // Entries and folders: the selected one (null: none) and what the
    // principal has on each.
    void SelectEntry(const EntryNode* entry);
    const EntryNode* SelectedEntry() const noexcept { return selected_; }
    std::uint32_t EffectiveOnEntry(const EntryNode& entry) const;
    // The permission has a line of its own for the entry, in either list.
    bool HasOwnLine(const EntryNode& entry) const;
    // The tree's rows for the entries, in their order: the rights in force,
    // what is denied and where from, and the seals that hold them back.
    std::vector<EntryRowText> ExplainEntries(const std::vector<const EntryNode*>& entries) const;
    // The line under the tree naming what is sealed for the principal and
    // what the seal withholds from which clients; empty when nothing is.
    std::string SealSummary() const;

    // Sealed access. A seal acts on the entries and folders the permission
    // has lines for, and on nothing else.
    bool CanChangeSeal() const noexcept { return canChangeSeal_; }
    // Which entries and folders a seal covers, or that it covers none.
    std::string SealCoverage() const;
    // Why the seal status cannot be changed here; empty when it can.
    std::string SealLockedReason() const;
    void ChangeSealStatus(int status);
    // The users in the picker's order; stops at Cancel, keeping those added.
    void AddApprovers(const std::vector<std::shared_ptr<TCrvAdObject>>& users);
    void DeleteApprovers(const std::vector<std::string>& ids);

    // OK: the matrices stored once more and the permission copied out.
    void Store(TCRVAccessRights& out);

  private:
    struct DatabaseClicks final : CheckMatrixClicks {
        explicit DatabaseClicks(PermissionEditor& e) : editor(e) {}
        void AllowClick(int row) override { editor.DatabaseAllowClick(row); }
        void DenyClick(int row) override { editor.DatabaseDenyClick(row); }
        PermissionEditor& editor;
    };
    struct EntryClicks final : CheckMatrixClicks {
        explicit EntryClicks(PermissionEditor& e) : editor(e) {}
        void AllowClick(int row) override { editor.EntryAllowClick(row); }
        void DenyClick(int row) override { editor.EntryDenyClick(row); }
        PermissionEditor& editor;
    };

    void Load();
    void DatabaseAllowClick(int row);
    void DatabaseDenyClick(int row);
    void EntryAllowClick(int row);
    void EntryDenyClick(int row);
    void StoreDatabaseRights();
    void StoreEntryRights();
    void PushDownFolderDeny(const EntryNode& folder, std::uint32_t deny);
    void ComputeDatabaseRights();
    // The rules of the rights engine for the principal with the permission as
    // it stands now.
    ConsoleRights CurrentRights(std::shared_ptr<const TCrvAdObject>& principal) const;
    // The look and words of the entry matrix's rows for the selected entry.
    void ExplainEntryRows();
    void ClearEntryMatrix();
    bool PolicyPermits(int row) const;

    const ConsoleSession& session_;
    PermissionEditorPrompts& prompts_;
    const EntryTree* tree_;
    const TDateTime now_;
    TDateTime minimumDay_ = 0;
    bool isNew_;
    bool loading_ = false;
    bool warnShown_ = false;
    bool canChangeSeal_ = false;
    TCRVFileObject copy_;
    TCRVPolicyObject policy_;
    TCRVAccessRights* permission_ = nullptr;
    // The rights words as loaded, and the rows whose boxes changed since:
    // what the matrix could not show or change stays as it was stored.
    std::uint32_t loadedAllow_ = 0;
    std::uint32_t loadedDeny_ = 0;
    std::uint32_t touchedAllow_ = 0;
    std::uint32_t touchedDeny_ = 0;
    std::shared_ptr<const TCrvAdObject> principal_;
    const EntryNode* selected_ = nullptr;
    std::uint32_t onFile_ = 0;
    CheckMatrixModel rights_;
    CheckMatrixModel entryRights_;
    DatabaseClicks databaseClicks_{*this};
    EntryClicks entryClicks_{*this};
};

}  // namespace cv
