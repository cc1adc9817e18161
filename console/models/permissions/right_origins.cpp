/*
 * Explains, in console words, why one principal has or lacks a right. OnDatabase and OnEntry
 * collect the names and kinds of everything that gives or denies a bit in a Sources, and Explain
 * turns that into state, letters and sentences. Whether a right is in force comes from the
 * engine's rights word, not from the collected names, so the two must be about the same principal.
 * ExplainEntryRow puts these answers together for a tree row. The session, rights and policy are
 * held by reference and must outlive a RightOrigins.
 */
#include "console/models/permissions/right_origins.h"

#include <optional>

#include "common/model/policies.h"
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

// The kinds of source, in the order their letters are shown.
enum OriginKind : unsigned { kOwn = 1, kGroup = 2, kPolicy = 4, kLine = 8 };

// The letters come out in table order, whatever order the bits were set in: 5 (kOwn and kPolicy)
// gives the own letter, then the policy's, and 0 gives an empty string.
std::string OriginLetters(unsigned kinds) {
    static constexpr struct {
        OriginKind kind;
        const char* key;
    } kLetters[] = {{kOwn, "PermOriginOwn"},
                    {kGroup, "PermOriginGroup"},
                    {kPolicy, "PermOriginPolicy"},
                    {kLine, "PermOriginLine"}};
    std::string letters;
    for (const auto& letter : kLetters) {
        if ((kinds & letter.kind) != 0) {
            letters += ConsoleText(letter.key);
        }
    }
    return letters;
}

// The separator goes only before the second and later names. A list still empty afterwards means
// "no source", which Explain tests for.
void AddName(std::string& list, const std::string& name) {
    list += (list.empty() ? "" : ", ") + name;
}

std::string Quoted(const EntryNode& node) {
    const std::string name = "\"" + node.name + "\"";
    return node.folder ? ConsoleTextWith("PermSealFolder", name) : name;
}

}  // namespace

// What was found for one bit: the names joined for display, and the OriginKind bits for the
// letters. A policy's no has its own flag instead of a name in denied, because Explain ranks it
// below named denies.
struct RightOrigins::Sources {
    std::string given;
    std::string denied;
    unsigned givenKinds = 0;
    unsigned deniedKinds = 0;
    bool policyForbids = false;
    // Access to the database without Read reaches no entry.
    bool accessWithoutRead = false;
};

// Without an origin the mark stands alone, with no trailing space; OnDatabase gives such a reason
// when no principal is known.
std::string RightCellText(const RightReason& reason) {
    switch (reason.state) {
        case RightState::Granted:
            return reason.origin.empty() ? "\u2713" : "\u2713 " + reason.origin;
        case RightState::Denied:
            return reason.origin.empty() ? "\u2717" : "\u2717 " + reason.origin;
        case RightState::NotGiven:
            break;
    }
    return {};
}

std::string RightCellLegend() {
    return ConsoleText("PermCellLegend");
}

RightOrigins::RightOrigins(const ConsoleSession& session, const ConsoleRights& rights,
                           const TCRVPolicyObject& policy, const TCrvAdObject* principal,
                           const TCRVAccessRights* own)
    : session_(session),
      rights_(rights),
      policy_(policy),
      principal_(principal),
      own_(own),
      counted_(rights.Counted()) {}

// The address test comes first, so the permission on screen counts as the principal's own whatever
// its UserID, and also when no principal is known.
bool RightOrigins::OwnPrincipals(const TCRVAccessRights& from) const {
    return &from == own_ || (principal_ != nullptr && SameText(from.UserID, principal_->ID()));
}

std::string RightOrigins::SourceName(const TCRVAccessRights& from) const {
    if (&from == own_) {
        return ConsoleText("PermFromThis");
    }
    const std::shared_ptr<const TCrvAdObject> who = FindUserOrGroupByID(session_, from.UserID);
    const std::string name = who != nullptr ? who->Name() : from.UserID;
    // The cast of a null pointer is null too, so an ID that finds nobody is worded as a group,
    // with the bare ID as its name.
    if (dynamic_cast<const TCRVUserObject*>(who.get()) != nullptr) {
        return ConsoleTextWith("PermFromOther", name);
    }
    return ConsoleTextWith("PermFromGroup", name);
}

// The policy's value has three states: null adds nothing, true is named as one more source, false
// only sets policyForbids. Bits without a policy value skip this part.
void RightOrigins::DatabaseGivers(std::uint32_t bit, Sources& sources) const {
    for (const TCRVAccessRights* p : counted_) {
        if ((p->Attr & bit) != 0) {
            AddName(sources.given, SourceName(*p));
            sources.givenKinds |= OwnPrincipals(*p) ? kOwn : kGroup;
        }
    }
    if (const std::optional<TPolicyValue> value = PolicyValueOfRight(bit)) {
        const TVariant& set = policy_.Value(*value);
        if (!set.IsNull()) {
            if (set.AsBoolean()) {
                AddName(sources.given, ConsoleText("PermFromPolicy"));
                sources.givenKinds |= kPolicy;
            } else {
                sources.policyForbids = true;
            }
        }
    }
}

// Reads AttrDeny alone; a policy that forbids the right is noted by DatabaseGivers.
void RightOrigins::DatabaseDeniers(std::uint32_t bit, Sources& sources) const {
    for (const TCRVAccessRights* p : counted_) {
        if ((p->AttrDeny & bit) != 0) {
            AddName(sources.denied, SourceName(*p));
            sources.deniedKinds |= OwnPrincipals(*p) ? kOwn : kGroup;
        }
    }
}

// The order of the branches is the ranking. A right in force is explained by its givers even if a
// deny was collected as well; after that come named denies, the policy's no, and last the cases
// that stay NotGiven.
RightReason RightOrigins::Explain(bool granted, const Sources& s, bool entry) const {
    RightReason reason;
    if (granted) {
        reason.state = RightState::Granted;
        reason.origin = OriginLetters(s.givenKinds);
        reason.note = ConsoleTextWith("PermInForceBy", s.given);
        reason.aside = s.given;
    } else if (!s.denied.empty()) {
        reason.state = RightState::Denied;
        reason.origin = OriginLetters(s.deniedKinds);
        reason.note = ConsoleTextWith("PermDeniedBy", s.denied);
        reason.aside = ConsoleTextWith("PermAsideDenied", s.denied);
    } else if (s.policyForbids && (!entry || s.given.empty())) {
        // On an entry this is reached only when nothing gives the right; otherwise the next branch
        // names the givers and the access that is missing.
        reason.state = RightState::Denied;
        reason.origin = OriginLetters(kPolicy);
        reason.note = ConsoleText("PermPolicyForbids");
        reason.aside = ConsoleText("PermAsidePolicyForbids");
    } else if (!s.given.empty()) {
        // Something gives the right, yet it is not in force. The state stays NotGiven and origin
        // stays empty, so the cell shows no mark while the note still names the source.
        reason.note = ConsoleTextWith(entry ? "PermNoEntryAccessBut" : "PermNoAccessBut", s.given);
        reason.aside = ConsoleText(entry ? "PermAsideNoEntryAccess" : "PermAsideNoAccess");
    } else if (s.accessWithoutRead) {
        reason.note = ConsoleText("PermEntryNeedsRead");
    } else {
        reason.note = ConsoleText("PermNotGiven");
    }
    return reason;
}

RightReason RightOrigins::OnDatabase(std::uint32_t bit) const {
    const std::uint32_t on = rights_.OnDatabase();
    // With no principal there is nobody to name sources for, so only the bare bit decides, without
    // the test for arOpenDatabase made below.
    if (principal_ == nullptr) {
        RightReason reason;
        reason.state = (on & bit) != 0 ? RightState::Granted : RightState::NotGiven;
        return reason;
    }
    Sources sources;
    DatabaseGivers(bit, sources);
    DatabaseDeniers(bit, sources);
    // Every right needs arOpenDatabase beside it. With the bit set but access missing, granted is
    // false and Explain can say who gives the right in vain.
    const bool granted = (on & bit) != 0 && (on & arOpenDatabase) != 0;
    return Explain(granted, sources, false);
}

RightReason RightOrigins::OnEntry(const EntryNode& entry, std::uint32_t bit) const {
    return principal_ != nullptr ? OnEntry(entry, bit, RightsOnNode(rights_, entry))
                                 : RightReason{};
}

// The word passed as on must belong to this same entry, since it alone decides Granted while the
// walk below only finds the reasons.
RightReason RightOrigins::OnEntry(const EntryNode& entry, std::uint32_t bit,
                                  std::uint32_t on) const {
    if (principal_ == nullptr) {
        return {};
    }
    Sources sources;
    // The database's rights reach every entry, access only together with
    // Read.
    const std::uint32_t allow = rights_.Allow();
    if ((allow & bit) != 0 && (bit != arOpenDatabase || (allow & arRead) != 0)) {
        DatabaseGivers(bit, sources);
        // Allow() already holds the bit here, so a no from the policy, which DatabaseGivers may
        // have noted, is not what keeps the right from the entry.
        sources.policyForbids = false;
    } else if (bit == arOpenDatabase && (allow & arOpenDatabase) != 0) {
        sources.accessWithoutRead = true;
    } else if (const std::optional<TPolicyValue> value = PolicyValueOfRight(bit)) {
        // The database does not give the bit here, so only a no from the policy is recorded; a yes
        // is not named as a source.
        const TVariant& set = policy_.Value(*value);
        sources.policyForbids = !set.IsNull() && !set.AsBoolean();
    }
    // Names the node that carries the line, which may be a folder above the entry asked about.
    const auto onLine = [&](const TCRVAccessRights& p, const EntryNode& node) {
        return ConsoleTextArgs("PermOnEntry", {SourceName(p), Quoted(node)});
    };
    // Per permission the nearest allow line counts; every deny line on the
    // way up does.
    for (const TCRVAccessRights* p : counted_) {
        for (const EntryNode* node = &entry; node != nullptr; node = node->parent) {
            if (const std::string* line = FindItemLine(p->ItemAllowRights, node->fingerPrint)) {
                if ((LineRights(*line) & bit) != 0) {
                    AddName(sources.given, onLine(*p, *node));
                    sources.givenKinds |= kLine;
                }
                // Stands outside the bit test, so the nearest line ends the walk even when it
                // lacks the bit. If the entry has no line, its folder has one without the bit and
                // the folder above has one with it, nothing is given.
                break;
            }
        }
    }
    DatabaseDeniers(bit, sources);
    // No break here: a permission that denies the bit on both the entry and its folder is named
    // twice, once for each node.
    for (const TCRVAccessRights* p : counted_) {
        for (const EntryNode* node = &entry; node != nullptr; node = node->parent) {
            if ((ItemRightsOf(p->ItemDenyRights, node->fingerPrint) & bit) != 0) {
                AddName(sources.denied, onLine(*p, *node));
                sources.deniedKinds |= kLine;
            }
        }
    }
    const bool granted = (on & bit) != 0 && (on & arOpenDatabase) != 0;
    return Explain(granted, sources, true);
}

// Below needs what the parent passed on, but an entry only knows its way up. The chain is
// therefore collected from the entry to the root and then run backwards: for an entry in B in A,
// the order is A, B, entry.
const TCRVAccessRights* RightOrigins::SealOn(const EntryNode& entry) const {
    if (principal_ == nullptr) {
        return nullptr;
    }
    std::vector<const EntryNode*> chain;
    for (const EntryNode* node = &entry; node != nullptr; node = node->parent) {
        chain.push_back(node);
    }
    // The engine marks what inherits a seal as it goes down, the entry's own
    // line included.
    DatabaseRights::Inherited inherited = rights_.Top();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        inherited = rights_.Below((*it)->fingerPrint, inherited);
    }
    return inherited.seal;
}

std::string RightOrigins::SealNote(const TCRVAccessRights& seal) const {
    return ConsoleTextArgs("PermSealedNote", {SourceName(seal), SealStatusToStr(seal.SealStatus)});
}

std::string RightOrigins::SealSummary(const EntryTree& tree) const {
    if (principal_ == nullptr) {
        return {};
    }
    // At most this many names are written out and the rest are counted: seven sealed branches give
    // five names and a "more" text with 2.
    constexpr std::size_t kNamed = 5;
    std::vector<std::string> names;
    std::size_t more = 0;
    // Down the tree once, each node inheriting what is above it; below a
    // sealed node everything is sealed too and is not named again.
    const auto walk = [&](auto& self, const EntryNode& node,
                          const DatabaseRights::Inherited& above) -> void {
        // The lambda gets itself as its first argument so that it can recurse. Each child receives
        // here, the state below its own parent, so siblings do not affect one another.
        const DatabaseRights::Inherited here = rights_.Below(node.fingerPrint, above);
        if (here.seal != nullptr) {
            if (names.size() < kNamed) {
                names.push_back(Quoted(node));
            } else {
                ++more;
            }
            return;
        }
        for (const auto& child : node.children) {
            self(self, *child, here);
        }
    };
    const DatabaseRights::Inherited top = rights_.Top();
    for (const auto& node : tree.Top()) {
        walk(walk, *node, top);
    }
    // more only grows once five names are in the list, so no names means that nothing is sealed.
    if (names.empty()) {
        return {};
    }
    std::string list;
    for (const std::string& name : names) {
        AddName(list, name);
    }
    if (more > 0) {
        AddName(list, ConsoleTextArgs("PermSealedMore", {std::to_string(more)}));
    }
    return ConsoleTextArgs("PermSealedLine", {principal_->Name(), list});
}

EntryRowText ExplainEntryRow(const RightOrigins& origins, const EntryNode& entry) {
    EntryRowText row;
    // Worked out once and handed to OnEntry for each bit, so that all the reasons in the row rest
    // on the same word.
    const std::uint32_t on = RightsOnNode(origins.Rights(), entry);
    row.access = (on & arOpenDatabase) != 0;
    if (!origins.HasPrincipal()) {
        row.rights = EntryRightsText(on);
        return row;
    }
    // Read with the same index as kEntryRightBits, so the captions must keep that array's order
    // and have at least its length.
    const std::vector<std::string> captions = EntryRightCaptions();
    std::uint32_t denied = 0;
    for (std::size_t i = 0; i < kEntryRightBits.size(); ++i) {
        const RightReason reason = origins.OnEntry(entry, kEntryRightBits[i], on);
        if (reason.state == RightState::Denied) {
            denied |= kEntryRightBits[i];
        }
        row.tip += (row.tip.empty() ? "" : "\n") + captions[i] + ": " + reason.note;
    }
    // A deny reads as one, not as a right that was never given.
    row.rights = EntryRightsText(on);
    if (denied != 0) {
        row.rights += "  " + ConsoleTextWith("PermDenies", EntryRightsText(denied));
    }
    // The seal only adds words: the rights letters and row.access stay as the rights word gave
    // them.
    if (const TCRVAccessRights* seal = origins.SealOn(entry)) {
        row.seal = origins.SealNote(*seal);
        row.rights += "  " + ConsoleText("PermSealedTag");
        row.tip += "\n" + row.seal;
    }
    return row;
}

}  // namespace cv
