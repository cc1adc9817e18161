/*
 * Runs the permission dialog on a private copy of the database object: permission_ points into
 * copy_, so a right stored there counts at once in the rights computed from it. Load fills the
 * matrices with loading_ set; afterwards a click runs the Allow or Deny rules, is written back
 * into the permission and ends in fresh tones and notes for the rows. Database rights are merged
 * with the loaded words through the touched masks, whereas entry rights are kept as text lines of
 * fingerprint and number. Entry boxes store nothing until an entry is selected, and Store hands
 * the result out at the end.
 */
#include "console/models/permissions/permission_editor.h"

#include <algorithm>
#include <cmath>

#include "common/model/rights_engine.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/wire/database_tree.h"
#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/permissions/permission_rights.h"
#include "platform/text.h"

namespace cv {

namespace {

// The policy value that gates each database row's Allow box; row 0 (access)
// is never gated.
constexpr TPolicyValue kRowPolicy[] = {
    TPolicyValue::AllowRead,   TPolicyValue::AllowRead,    TPolicyValue::AllowModify,
    TPolicyValue::AllowInsert, TPolicyValue::AllowDelete,  TPolicyValue::AutoComplete,
    TPolicyValue::AddonFill,   TPolicyValue::AddonSuggest, TPolicyValue::AllowPrint,
    TPolicyValue::AllowExport, TPolicyValue::AllowSaveAs,  TPolicyValue::AllowSynchronize,
    TPolicyValue::AllowShare,  TPolicyValue::AllowSeal,    TPolicyValue::AllowSecondPass,
    TPolicyValue::AllowGrant};

// The bits that have a row in the database matrix; StoreDatabaseRights passes the bits outside it
// through as they were loaded.
constexpr std::uint32_t kDatabaseRowMask = RowMask(kDatabaseRightBits);

// A row outside the table is refused by at(); a negative one turns into a huge index and is
// refused as well.
std::uint32_t DbBit(int row) {
    return kDatabaseRightBits.at(static_cast<std::size_t>(row));
}
std::uint32_t EntryBit(int row) {
    return kEntryRightBits.at(static_cast<std::size_t>(row));
}

// Replaces the entry's line in the list by one of value; no line for 0.
void PutLine(std::vector<std::string>& lines, std::string_view fingerPrint, std::uint32_t value) {
    // Every line of the fingerprint goes, duplicates included, and the new one is appended, so the
    // order of the lines can change. A line without '=' is compared whole. For fingerprint AB the
    // value 5 leaves "AB=5" and 0 leaves nothing. The view must not point into the list itself, as
    // it is still read after the erasing.
    std::erase_if(lines, [&](const std::string& line) {
        const std::string_view text = line;
        return SameText(text.substr(0, text.find('=')), fingerPrint);
    });
    if (value != 0) {
        lines.push_back(std::string(fingerPrint) + "=" + std::to_string(value));
    }
}

// The Allow rules both matrices share: allowing a row takes back its deny;
// taking back access (row 0) takes back every other right; allowing one of
// rows 1 to lastNeedingAccess allows access; Modify (row 2) cannot stay
// allowed without Read (row 1). A box the rules change raises its own
// event, so they apply to it in turn.
void AllowRules(CheckMatrixModel& m, int r, int lastNeedingAccess) {
    if (m.AllowChecked(r) && m.DenyEnabled(r)) {
        m.SetDenyChecked(r, false);
    }
    if (r == 0 && m.AllowEnabled(0) && !m.AllowChecked(0)) {
        for (int i = 1; i < m.Count(); ++i) {
            if (m.AllowEnabled(i)) {
                m.SetAllowChecked(i, false);
            }
        }
    }
    if (r >= 1 && r <= lastNeedingAccess && m.AllowEnabled(r) && m.AllowChecked(r)) {
        m.SetAllowChecked(0, true);
    }
    // Runs for every row, not just Read, and last: ticking Modify while Read is enabled but empty
    // first allows access and then loses the Modify tick again, so access alone stays ticked. When
    // Read is greyed out the rule is off and Modify may stand alone.
    if (m.AllowEnabled(1) && !m.AllowChecked(1)) {
        m.SetAllowChecked(2, false);
    }
}

// Silences the click rules while code sets boxes itself. The destructor restores the earlier value
// instead of false, so a scope opened inside another leaves the outer one in force.
struct LoadingScope {
    explicit LoadingScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~LoadingScope() { flag_ = was_; }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;
    bool& flag_;
    bool was_;
};

}  // namespace

PermissionEditor::PermissionEditor(const ConsoleSession& session, const TCRVFileObject& database,
                                   std::string_view permissionId, bool isNew, const EntryTree* tree,
                                   PermissionEditorPrompts& prompts, TDateTime now)
    : session_(session), prompts_(prompts), tree_(tree), now_(now), isNew_(isNew) {
    database.AssignTo(copy_);
    CopyDefaultPolicy(session, policy_);
    // Points into copy_, which owns the permission, so the pointer is good only as long as copy_
    // keeps its list of permissions.
    permission_ = copy_.AccessUsers().FindByFingerPrint(permissionId);
    if (permission_ == nullptr) {
        throw Exception(ConsoleText("DbNotFound"));
    }
    rights_.SetRows(DatabaseRightCaptions());
    entryRights_.SetRows(EntryRightCaptions());
    rights_.SetClicks(&databaseClicks_);
    entryRights_.SetClicks(&entryClicks_);
    Load();
}

PermissionEditor::~PermissionEditor() {
    // The click handlers are declared after the matrices and are therefore destroyed before them;
    // detaching first means no matrix is left with a pointer to a handler that is gone.
    rights_.SetClicks(nullptr);
    entryRights_.SetClicks(nullptr);
}

bool PermissionEditor::PolicyPermits(int row) const {
    if (row == 0) {
        return true;
    }
    // A policy value that was never set counts as permission; only an explicit false closes the
    // row. The row must lie within kRowPolicy, which is indexed here without a check.
    const TVariant& value = policy_.Value(kRowPolicy[row]);
    return value.IsNull() || value.AsBoolean();
}

void PermissionEditor::Load() {
    const LoadingScope loading(loading_);
    const TCRVAccessRights& p = *permission_;
    if (isNew_) {
        principal_.reset();
        // A new permission starts without a principal, and its dates may not lie before today; for
        // an existing one minimumDay_ stays 0.
        minimumDay_ = std::floor(now_);
    } else {
        principal_ = FindUserOrGroupByID(session_, p.UserID);
    }
    // Before any row: the matrix's enabling overwrites every row's.
    rights_.SetEnabled(!SameText(p.UserID, AdminUserID));
    selected_ = nullptr;
    ClearEntryMatrix();

    // These words stay as loaded for the editor's lifetime. Together with the empty touched masks
    // they are the base StoreDatabaseRights merges into.
    loadedAllow_ = p.Attr;
    loadedDeny_ = p.AttrDeny;
    touchedAllow_ = touchedDeny_ = 0;
    for (int row = 0; row < rights_.Count(); ++row) {
        const std::uint32_t bit = DbBit(row);
        // The grant row can be changed by administrators only, yet it still shows a stored right
        // to others if the policy permits it. Row 0 has no policy and takes its enabling from the
        // whole matrix. Any other row that is greyed out shows an empty Allow box even when the
        // right is stored.
        if (row == kGrantRow) {
            rights_.SetAllowEnabled(row,
                                    rights_.Enabled() && session_.isAdmin && PolicyPermits(row));
            rights_.SetAllowChecked(row, PolicyPermits(row) && (p.Attr & bit) != 0);
            rights_.SetDenyEnabled(row, rights_.Enabled() && session_.isAdmin);
        } else if (row == 0) {
            rights_.SetAllowChecked(row, (p.Attr & bit) != 0);
        } else {
            rights_.SetAllowEnabled(row, rights_.Enabled() && PolicyPermits(row));
            rights_.SetAllowChecked(row, rights_.AllowEnabled(row) && (p.Attr & bit) != 0);
        }
        rights_.SetDenyChecked(row, (p.AttrDeny & bit) != 0);
    }
    ComputeDatabaseRights();

    // Entitled to change the seal: the issuer or an approver, for a user.
    canChangeSeal_ = false;
    // Decided once per load. A new permission has no principal yet and so gets false, and neither
    // ChoosePrincipal nor a change to the approvers decides it anew.
    if (principal_ != nullptr && dynamic_cast<const TCRVUserObject*>(principal_.get()) != nullptr) {
        canChangeSeal_ =
            SameText(session_.myId, p.Issuer) ||
            std::any_of(p.Approvers.begin(), p.Approvers.end(),
                        [&](const std::string& id) { return SameText(id, session_.myId); });
    }
}

std::string PermissionEditor::Caption() const {
    std::string caption = copy_.Name();
    if (principal_ != nullptr) {
        caption += " - " + ConsoleTextWith("PermCaptionFor", principal_->Name());
    }
    return caption;
}

void PermissionEditor::ChoosePrincipal(std::shared_ptr<const TCrvAdObject> principal) {
    principal_ = std::move(principal);
    // CurrentRights looks the principal up by this ID, so it has to be set before the rights are
    // computed. No principal leaves an empty ID.
    permission_->UserID = principal_ != nullptr ? principal_->ID() : std::string();
    ComputeDatabaseRights();
}

bool PermissionEditor::HasValidFrom() const {
    return permission_->ValidFrom > 1;
}
bool PermissionEditor::HasExpiry() const {
    return permission_->ExpiryDate > 1;
}
TDateTime PermissionEditor::ValidFromDay() const {
    // Without a stored date the picker is offered a default: with now_ at 45000.6 that is day
    // 45000 here and day 45030 in ExpiryDay.
    return HasValidFrom() ? permission_->ValidFrom : std::floor(now_);
}
TDateTime PermissionEditor::ExpiryDay() const {
    return HasExpiry() ? permission_->ExpiryDate : std::floor(now_) + 30;
}

void PermissionEditor::SetValidFrom(bool on, TDateTime day) {
    // The time of day is cut off, and 0 stands for no limit because HasValidFrom asks for more
    // than 1. The dates bear on the effective rights, so these are computed again.
    permission_->ValidFrom = on ? std::floor(day) : 0;
    ComputeDatabaseRights();
    StoreEntryRights();
}

void PermissionEditor::SetExpiry(bool on, TDateTime day) {
    permission_->ExpiryDate = on ? std::floor(day) : 0;
    ComputeDatabaseRights();
    StoreEntryRights();
}

// ---- Database rights.

void PermissionEditor::DatabaseAllowClick(int r) {
    if (loading_) {
        return;
    }
    // Marked before the rules run. Boxes the rules change come back through this method or
    // DatabaseDenyClick and mark themselves, so touchedAllow_ and touchedDeny_ cover the whole
    // cascade.
    touchedAllow_ |= DbBit(r);
    CheckMatrixModel& m = rights_;
    // Only reading, changing, adding and deleting entries need the database.
    AllowRules(m, r, 4);
    // Granting implies the rights listed before it, but rows greyed out by policy are left alone.
    // The ticks set here raise clicks of their own; warnShown_ is set before the prompt so that it
    // appears once per editor.
    if (r == kGrantRow && m.AllowEnabled(r) && m.AllowChecked(r)) {
        for (int i = 0; i < kGrantRow; ++i) {
            if (m.AllowEnabled(i)) {
                m.SetAllowChecked(i, true);
            }
        }
        if (!warnShown_) {
            warnShown_ = true;
            prompts_.GrantWarning();
        }
    }
    StoreDatabaseRights();
}

void PermissionEditor::DatabaseDenyClick(int r) {
    if (loading_) {
        return;
    }
    touchedDeny_ |= DbBit(r);
    // Clearing the Allow box raises its click, so the Allow rules follow from a deny too: denying
    // Read clears its Allow box, and that in turn clears Allow on Modify. The Deny boxes of other
    // rows do not change.
    if (rights_.DenyChecked(r) && rights_.AllowEnabled(r)) {
        rights_.SetAllowChecked(r, false);
    }
    StoreDatabaseRights();
}

void PermissionEditor::StoreDatabaseRights() {
    // Bits without a row, and rows the person did not change, keep what was
    // stored: a box the policy or the role greys out shows no stored right
    // and must not drop it.
    std::uint32_t allow = 0;
    std::uint32_t deny = 0;
    for (int row = 0; row < rights_.Count(); ++row) {
        if (rights_.AllowChecked(row)) {
            allow |= DbBit(row);
        }
        if (rights_.DenyChecked(row)) {
            deny |= DbBit(row);
        }
    }
    // Three disjoint parts: loaded bits without a row, loaded bits of untouched rows, and shown
    // bits of touched rows. With a row mask of 0111, loaded 1101, touched 0110 and shown 0010 they
    // are 1000, 0001 and 0010, together 1011. Since the merge starts from the loaded word and not
    // from the last result, storing twice gives the same value.
    const auto keep = [](std::uint32_t loaded, std::uint32_t touched, std::uint32_t shown) {
        const std::uint32_t untouched = kDatabaseRowMask & ~touched;
        return (loaded & ~kDatabaseRowMask) | (loaded & untouched) | (shown & touched);
    };
    permission_->Attr = keep(loadedAllow_, touchedAllow_, allow);
    permission_->AttrDeny = keep(loadedDeny_, touchedDeny_, deny);
    ComputeDatabaseRights();
}

ConsoleRights PermissionEditor::CurrentRights(
    std::shared_ptr<const TCrvAdObject>& principal) const {
    // The principal is handed back through the parameter because the rights receive only a raw
    // pointer. Callers declare the shared pointer before the rights, so the object outlives them.
    principal =
        principal_ != nullptr ? FindUserOrGroupByID(session_, permission_->UserID) : nullptr;
    return ConsoleRights(ConsoleRightsScreen::Editor, principal.get(), copy_, session_.groups,
                         policy_, now_);
}

void PermissionEditor::ComputeDatabaseRights() {
    std::shared_ptr<const TCrvAdObject> principal;
    const ConsoleRights rights = CurrentRights(principal);
    // Kept for EffectiveOnDatabase, which returns this value without computing it; whatever
    // changes the permission's database rights, dates or principal therefore has to come through
    // here.
    onFile_ = rights.OnDatabase();
    const RightOrigins origins(session_, rights, policy_, principal.get(), permission_);
    for (int row = 0; row < rights_.Count(); ++row) {
        if (principal == nullptr) {
            rights_.SetLook(row, MatrixTone::Inactive, false);
            rights_.SetNote(row, {}, {});
            continue;
        }
        // Green with an empty Allow box (the policy or a group gives the
        // right) or red with a ticked one (something takes it away) reads as
        // a fault unless the row says where its state comes from.
        RightReason reason = origins.OnDatabase(DbBit(row));
        const bool granted = reason.state == RightState::Granted;
        rights_.SetLook(row, granted ? MatrixTone::Granted : MatrixTone::Refused,
                        rights_.AllowChecked(row) || rights_.DenyChecked(row));
        // The aside is for rows whose box alone would mislead.
        if (granted == rights_.AllowChecked(row)) {
            reason.aside.clear();
        }
        rights_.SetNote(row, std::move(reason.note), std::move(reason.aside));
    }
    // The entry rows are derived from the same rights, so they would go stale if only the database
    // rows were refreshed.
    ExplainEntryRows();
}

// ---- Entries and folders.

void PermissionEditor::ClearEntryMatrix() {
    // Both callers hold a LoadingScope. SelectEntry has already switched selected_ by now, so
    // without the scope the clicks raised by unticking would overwrite the new entry's stored
    // lines with empty ones.
    for (int row = 0; row < entryRights_.Count(); ++row) {
        entryRights_.SetAllowChecked(row, false);
        entryRights_.SetDenyChecked(row, false);
        entryRights_.SetAllowEnabled(row, false);
        entryRights_.SetDenyEnabled(row, false);
    }
}

void PermissionEditor::SelectEntry(const EntryNode* entry) {
    const LoadingScope loading(loading_);
    // Only the pointer is kept, so the node must live for as long as it is selected.
    selected_ = entry;
    ClearEntryMatrix();
    if (entry == nullptr) {
        ExplainEntryRows();
        return;
    }
    const std::uint32_t allow = ItemRightsOf(permission_->ItemAllowRights, entry->fingerPrint);
    const std::uint32_t deny = ItemRightsOf(permission_->ItemDenyRights, entry->fingerPrint);
    for (int row = 0; row < entryRights_.Count(); ++row) {
        entryRights_.SetAllowChecked(row, (allow & EntryBit(row)) != 0);
        entryRights_.SetDenyChecked(row, (deny & EntryBit(row)) != 0);
        entryRights_.SetAllowEnabled(row, true);
        entryRights_.SetDenyEnabled(row, true);
    }
    // A right a folder above denies cannot be set below it.
    for (const EntryNode* up = entry->parent; up != nullptr; up = up->parent) {
        const std::uint32_t above = ItemRightsOf(permission_->ItemDenyRights, up->fingerPrint);
        for (int row = 0; row < entryRights_.Count(); ++row) {
            // A folder that denies arOpenDatabase locks all rows, while another denied right locks
            // only its own row. Ticks already shown stay visible; just the enabling changes. The
            // walk goes up to the root because the deny may sit on any level.
            if ((above & arOpenDatabase) != 0 || (row > 0 && (above & EntryBit(row)) != 0)) {
                entryRights_.SetAllowEnabled(row, false);
                entryRights_.SetDenyEnabled(row, false);
            }
        }
    }
    ExplainEntryRows();
}

void PermissionEditor::EntryAllowClick(int r) {
    if (loading_) {
        return;
    }
    // Every right on an entry needs access to it.
    AllowRules(entryRights_, r, entryRights_.Count() - 1);
    StoreEntryRights();
}

void PermissionEditor::EntryDenyClick(int r) {
    if (loading_) {
        return;
    }
    {
        // The deny rules do not cascade.
        const LoadingScope loading(loading_);
        CheckMatrixModel& m = entryRights_;
        if (m.DenyChecked(r)) {
            m.SetAllowChecked(r, false);
        }
        if (r == 0 && m.DenyChecked(0)) {
            for (int i = 1; i < m.Count(); ++i) {
                m.SetDenyChecked(i, true);
                m.SetAllowChecked(i, false);
            }
        }
    }
    StoreEntryRights();
}

void PermissionEditor::StoreEntryRights() {
    if (selected_ == nullptr) {
        return;
    }
    // No touched mask is needed for the rows here: SelectEntry ticks stored rights in greyed-out
    // rows too, so the boxes already show them.
    std::uint32_t allow = 0;
    std::uint32_t deny = 0;
    for (int row = 0; row < entryRights_.Count(); ++row) {
        if (entryRights_.AllowChecked(row)) {
            allow |= EntryBit(row);
        }
        if (entryRights_.DenyChecked(row)) {
            deny |= EntryBit(row);
        }
    }
    PutLine(permission_->ItemAllowRights, selected_->fingerPrint, allow);
    PutLine(permission_->ItemDenyRights, selected_->fingerPrint, deny);
    // A folder's deny also tidies the lines of the nodes below it. This rewrites their stored
    // lines, and lifting the deny later does not bring them back.
    if (selected_->folder) {
        PushDownFolderDeny(*selected_, deny);
    }
    ExplainEntryRows();
}

void PermissionEditor::PushDownFolderDeny(const EntryNode& folder, std::uint32_t deny) {
    ForEachBelow(folder, [&](const EntryNode& child) {
        const std::string& id = child.fingerPrint;
        // Without access nothing else on the node can matter, so both of its lines go and the loop
        // below finds none left to change.
        if ((deny & arOpenDatabase) != 0) {
            PutLine(permission_->ItemAllowRights, id, 0);
            PutLine(permission_->ItemDenyRights, id, 0);
        }
        for (int row = 1; row < entryRights_.Count(); ++row) {
            const std::uint32_t bit = EntryBit(row);
            if ((deny & bit) == 0) {
                continue;
            }
            // Takes just the denied right out of the node's allow line: 6 without bit 2 becomes 4,
            // and a line that held only 2 disappears because PutLine writes none for 0.
            if (FindItemLine(permission_->ItemAllowRights, id) != nullptr) {
                PutLine(permission_->ItemAllowRights, id,
                        ItemRightsOf(permission_->ItemAllowRights, id) & ~bit);
            }
            // A line below that only repeats the folder's deny goes; one that
            // denies more stays, and the folder's deny reaches it anyway.
            if (const std::string* line = FindItemLine(permission_->ItemDenyRights, id);
                line != nullptr && (LineRights(*line) | bit) == deny) {
                // With a folder deny of 6, a line of 6 is dropped here, while a line of 14 never
                // equals 6 and stays.
                PutLine(permission_->ItemDenyRights, id, 0);
            }
        }
    });
}

std::uint32_t PermissionEditor::EffectiveOnEntry(const EntryNode& entry) const {
    std::shared_ptr<const TCrvAdObject> principal;
    // Computed afresh on each call, so it reflects the permission as it stands; a caller with many
    // nodes does better with ExplainEntries, which builds the rights once for the whole list.
    return RightsOnNode(CurrentRights(principal), entry);
}

std::vector<EntryRowText> PermissionEditor::ExplainEntries(
    const std::vector<const EntryNode*>& entries) const {
    std::shared_ptr<const TCrvAdObject> principal;
    const ConsoleRights rights = CurrentRights(principal);
    const RightOrigins origins(session_, rights, policy_, principal.get(), permission_);
    std::vector<EntryRowText> rows;
    rows.reserve(entries.size());
    for (const EntryNode* entry : entries) {
        rows.push_back(ExplainEntryRow(origins, *entry));
    }
    return rows;
}

std::string PermissionEditor::SealSummary() const {
    if (tree_ == nullptr) {
        return {};
    }
    std::shared_ptr<const TCrvAdObject> principal;
    const ConsoleRights rights = CurrentRights(principal);
    return RightOrigins(session_, rights, policy_, principal.get(), permission_)
        .SealSummary(*tree_);
}

void PermissionEditor::ExplainEntryRows() {
    std::shared_ptr<const TCrvAdObject> principal;
    const ConsoleRights rights = CurrentRights(principal);
    const RightOrigins origins(session_, rights, policy_, principal.get(), permission_);
    const std::uint32_t on = selected_ != nullptr ? RightsOnNode(rights, *selected_) : 0;
    for (int row = 0; row < entryRights_.Count(); ++row) {
        if (principal == nullptr || selected_ == nullptr) {
            entryRights_.SetLook(row, MatrixTone::Normal, false);
            entryRights_.SetNote(row, {}, {});
            continue;
        }
        RightReason reason = origins.OnEntry(*selected_, EntryBit(row), on);
        const bool granted = reason.state == RightState::Granted;
        entryRights_.SetLook(row, granted ? MatrixTone::Granted : MatrixTone::Refused,
                             entryRights_.AllowChecked(row) || entryRights_.DenyChecked(row));
        // A deny from a folder above or from the database leaves both boxes
        // of the entry empty: without its aside it reads as never given.
        const bool deniedElsewhere =
            reason.state == RightState::Denied && !entryRights_.DenyChecked(row);
        // Matching states normally need no aside, but an empty Allow box with a deny from a folder
        // above also matches, false against false, and keeps its aside. If the entry's own Deny
        // box is ticked, the box explains itself and the aside goes.
        if (granted == entryRights_.AllowChecked(row) && !deniedElsewhere) {
            reason.aside.clear();
        }
        entryRights_.SetNote(row, std::move(reason.note), std::move(reason.aside));
    }
}

bool PermissionEditor::HasOwnLine(const EntryNode& entry) const {
    return FindItemLine(permission_->ItemAllowRights, entry.fingerPrint) != nullptr ||
           FindItemLine(permission_->ItemDenyRights, entry.fingerPrint) != nullptr;
}

// ---- Sealed access.

std::string PermissionEditor::SealCoverage() const {
    std::vector<std::string> seen;
    std::string names;
    std::size_t unknown = 0;
    for (const auto* lines : {&permission_->ItemAllowRights, &permission_->ItemDenyRights}) {
        for (const std::string& line : *lines) {
            const std::string fingerPrint = line.substr(0, line.find('='));
            // An entry may have a line in both lists and is counted once, under its first
            // appearance.
            if (std::any_of(seen.begin(), seen.end(),
                            [&](const std::string& s) { return SameText(s, fingerPrint); })) {
                continue;
            }
            seen.push_back(fingerPrint);
            const EntryNode* node = tree_ != nullptr ? tree_->Find(fingerPrint) : nullptr;
            // A fingerprint the tree does not hold has no name to show, so it is only counted;
            // without a tree this applies to every line. One known entry and two unknown ones give
            // its quoted name followed by the text for 2.
            if (node == nullptr) {
                ++unknown;
                continue;
            }
            const std::string name = "\"" + node->name + "\"";
            names += (names.empty() ? "" : ", ") +
                     (node->folder ? ConsoleTextWith("PermSealFolder", name) : name);
        }
    }
    if (seen.empty()) {
        return ConsoleText("PermSealCoversNone");
    }
    if (unknown > 0) {
        names += (names.empty() ? "" : ", ") +
                 ConsoleTextArgs("PermSealGone", {std::to_string(unknown)});
    }
    return ConsoleTextWith("PermSealCovers", names);
}

std::string PermissionEditor::SealLockedReason() const {
    if (canChangeSeal_) {
        return {};
    }
    // Asked before the principal: a new permission may have none yet, and would otherwise be told
    // that seals are for users only.
    if (isNew_) {
        return ConsoleText("PermSealSaveFirst");
    }
    if (principal_ == nullptr || dynamic_cast<const TCRVUserObject*>(principal_.get()) == nullptr) {
        return ConsoleText("PermSealUsersOnly");
    }
    return ConsoleText("PermSealNotEntitled");
}

void PermissionEditor::ChangeSealStatus(int status) {
    if (!canChangeSeal_ || status < ssNone || status > ssBroken) {
        return;
    }
    permission_->SealStatus = static_cast<std::uint8_t>(status);
    // Whoever seals becomes an approver if not one already; an issuer can get here without being
    // in the list.
    if (status == ssSealed) {
        std::vector<std::string>& approvers = permission_->Approvers;
        if (std::none_of(approvers.begin(), approvers.end(),
                         [&](const std::string& id) { return SameText(id, session_.myId); })) {
            approvers.push_back(session_.myId);
        }
    }
}

void PermissionEditor::AddApprovers(const std::vector<std::shared_ptr<TCrvAdObject>>& users) {
    std::vector<std::string>& approvers = permission_->Approvers;
    bool yesToAll = false;
    bool noToAll = false;
    for (const auto& user : users) {
        // Checked before any question, so nobody is asked about a user who is already an approver.
        // As the list grows inside the loop, a user chosen twice is added once.
        if (std::any_of(approvers.begin(), approvers.end(),
                        [&](const std::string& id) { return SameText(id, user->ID()); })) {
            continue;
        }
        if (user->Email().empty() && !yesToAll) {
            if (noToAll) {
                continue;
            }
            const ApproverAnswer answer = prompts_.AddWithoutEmail(user->Name(), users.size() > 1);
            if (answer == ApproverAnswer::Cancel) {
                return;
            }
            // The "to all" answers last for this call only. After NoToAll, later users without an
            // address are skipped silently, while those with one are still added; a plain No skips
            // this user and asks again for the next.
            yesToAll = answer == ApproverAnswer::YesToAll;
            noToAll = answer == ApproverAnswer::NoToAll;
            if (answer == ApproverAnswer::No || noToAll) {
                continue;
            }
        }
        approvers.push_back(user->ID());
    }
}

void PermissionEditor::DeleteApprovers(const std::vector<std::string>& ids) {
    if (ids.empty() || !prompts_.ConfirmDeleteApprovers()) {
        return;
    }
    std::erase_if(permission_->Approvers, [&](const std::string& approver) {
        return std::any_of(ids.begin(), ids.end(),
                           [&](const std::string& id) { return SameText(id, approver); });
    });
}

void PermissionEditor::Store(TCRVAccessRights& out) {
    // Both matrices are written back before the copy, so out receives what the boxes show merged
    // with the stored rights they could not show.
    StoreDatabaseRights();
    StoreEntryRights();
    permission_->AssignTo(out);
}

}  // namespace cv
