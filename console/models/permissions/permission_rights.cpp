/*
 * Turns rights words, which are bit masks, into what the permission screens show and compare. The
 * bit tables of the header drive it: a row number selects the bit, its caption and its letter
 * alike, so the three have to stay in step. Rights on a node are worked out by handing an
 * inherited value down through its folders. The comparison of two permissions yields captions,
 * which the edit flow uses to report what changed on the server meanwhile.
 */
#include "console/models/permissions/permission_rights.h"

#include <string_view>

#include "common/model/policies.h"
#include "common/model/rights_engine.h"
#include "common/passfile/access_rights.h"
#include "common/wire/database_tree.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/edit_conflict.h"
#include "platform/text.h"

namespace cv {

// The row number is part of the text's key, from "PermDbRight0" to "PermDbRight15", so moving a
// bit in the table means moving its text too.
std::vector<std::string> DatabaseRightCaptions() {
    std::vector<std::string> texts;
    for (int row = 0; row < static_cast<int>(kDatabaseRightBits.size()); ++row) {
        texts.push_back(ConsoleText("PermDbRight" + std::to_string(row)));
    }
    return texts;
}

std::vector<std::string> EntryRightCaptions() {
    std::vector<std::string> texts;
    for (int row = 0; row < static_cast<int>(kEntryRightBits.size()); ++row) {
        texts.push_back(ConsoleText("PermEntryRight" + std::to_string(row)));
    }
    return texts;
}

// For 0x2005 the result is "XR-I----": bits 0x2000, 0x1 and 0x4 sit in rows 0, 1 and 3. Bits
// outside the table leave no trace.
std::string EntryRightsText(std::uint32_t rights) {
    constexpr std::string_view kLetters = "XRMIDHLN";
    std::string text;
    for (std::size_t row = 0; row < kEntryRightBits.size(); ++row) {
        text += (rights & kEntryRightBits[row]) != 0 ? kLetters[row] : '-';
    }
    return text;
}

// The first policy held counts as the default.
void CopyDefaultPolicy(const ConsoleSession& session, TCRVPolicyObject& policy) {
    if (session.policies.Count() > 0) {
        session.policies.Item(0)->AssignTo(policy);
    }
}

// The chain is gathered from the parent upwards, then walked backwards, because each folder needs
// what the one above it passes down. For an entry in B, itself in A, the order is Top, Below A,
// Below B, OnEntry. An entry without a parent takes Top directly.
std::uint32_t RightsOnNode(const ConsoleRights& rights, const EntryNode& entry) {
    std::vector<const EntryNode*> chain;
    for (const EntryNode* up = entry.parent; up != nullptr; up = up->parent) {
        chain.push_back(up);
    }
    DatabaseRights::Inherited inherited = rights.Top();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        inherited = rights.Below((*it)->fingerPrint, inherited);
    }
    return rights.OnEntry(entry.fingerPrint, inherited);
}

std::vector<std::string> PermissionChanges(const TCRVAccessRights& before,
                                           const TCRVAccessRights& now) {
    std::vector<std::string> changes;
    if (!SameText(before.UserID, now.UserID)) {
        AddChange(changes, FieldCaption("PermPrincipal"));
    }
    const std::vector<std::string> captions = DatabaseRightCaptions();
    for (std::size_t row = 0; row < kDatabaseRightBits.size(); ++row) {
        const std::uint32_t bit = kDatabaseRightBits[row];
        // XOR keeps just the bits that differ: 0x3 against 0x1 leaves 0x2, which reports row 2.
        // Allow and deny are tested apart, so one right can give two changes.
        if (((before.Attr ^ now.Attr) & bit) != 0) {
            AddChange(changes,
                      ConsoleTextArgs("ecRightChange", {captions[row], FieldCaption("PermAllow")}));
        }
        if (((before.AttrDeny ^ now.AttrDeny) & bit) != 0) {
            AddChange(changes,
                      ConsoleTextArgs("ecRightChange", {captions[row], FieldCaption("PermDeny")}));
        }
    }
    // Changed lines are reported as one item, without naming the entries.
    if (before.ItemAllowRights != now.ItemAllowRights ||
        before.ItemDenyRights != now.ItemDenyRights) {
        AddChange(changes, FieldCaption("PermPageEntries"));
    }
    if (before.ValidFrom != now.ValidFrom) {
        AddChange(changes, FieldCaption("PermValidFrom"));
    }
    if (before.ExpiryDate != now.ExpiryDate) {
        AddChange(changes, FieldCaption("PermValidTo"));
    }
    if (before.SealStatus != now.SealStatus) {
        AddChange(changes, FieldCaption("colSealStatus"));
    }
    // Sorted first, so that the same approvers in another order are no change.
    if (SortedIds(before.Approvers) != SortedIds(now.Approvers)) {
        AddChange(changes, FieldCaption("PermApprovers"));
    }
    return changes;
}

}  // namespace cv
