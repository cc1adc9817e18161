/*
 * Works out the rights word a principal has on a database and on the entries and folders in it,
 * and finds the seals that hold it there. Construction gathers the counted permissions and their
 * combined allow and deny bits. Entry questions then pass an Inherited value down the tree, from
 * Top through Below for each folder to OnEntry, or build it from the item's own place. Its slots
 * follow the order of the counted permissions, so it fits only the object that made it.
 * ConsoleRights wraps this calculation and answers by itself when the principal is null or
 * disabled.
 */
#include "common/model/rights_engine.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "common/model/crv_items.h"
#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/policies.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/entries.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile.h"
#include "platform/numformat.h"
#include "platform/text.h"

namespace cv {

// Parsing into 64 bits leaves room for both 32-bit forms before the range check: "-1" and
// "4294967295" pass, while "4294967296" and "-2147483649" do not.
bool IsRightsWord(std::string_view text) noexcept {
    std::int64_t value = 0;
    return TryStrToInt64(text, value) && value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::uint32_t>::max();
}

bool IsRightsLine(std::string_view line) noexcept {
    const std::size_t eq = line.find('=');
    return eq != std::string_view::npos && IsRightsWord(line.substr(eq + 1));
}

std::uint32_t LineRights(std::string_view line) noexcept {
    std::int64_t value = 0;
    // IsRightsLine goes first because it proves there is a '='; without one, find would give npos
    // and npos + 1 would wrap to 0, reading the whole line as the number.
    if (!IsRightsLine(line) || !TryStrToInt64(line.substr(line.find('=') + 1), value)) {
        return 0;
    }
    // The conversion wraps modulo 2^32, so "-1" and "4294967295" both become 0xFFFFFFFF.
    return static_cast<std::uint32_t>(value);
}

const std::string* FindItemLine(const std::vector<std::string>& lines,
                                std::string_view fingerPrint) noexcept {
    for (const std::string& line : lines) {
        const std::string_view text = line;
        // A line without '=' is compared as a whole, because substr then takes all of it; it can
        // match, and LineRights reads it as 0. The first match ends the search, so a later
        // duplicate has no effect.
        if (SameText(text.substr(0, text.find('=')), fingerPrint)) {
            return &line;
        }
    }
    return nullptr;
}

std::uint32_t ItemRightsOf(const std::vector<std::string>& lines,
                           std::string_view fingerPrint) noexcept {
    const std::string* line = FindItemLine(lines, fingerPrint);
    return line != nullptr ? LineRights(*line) : 0;
}

namespace {

// Bounds the steps from the recycle bin to the place an item was deleted
// from, which a damaged file could make circular.
constexpr int kMaxBinSteps = 64;

// The fingerprints whose lines reach the item, the item's own first, then
// each folder above it. An item at the top of the recycle bin keeps the
// place it was deleted from: above it stand that folder and the folders
// above it wherever the database still holds it (the bin too), or that
// folder's own lines when it is gone for good.
std::vector<std::string_view> PlacesOf(const TInfo2Item* item) {
    // The views point into the items' own text, so the result must be used before an item is
    // changed or freed.
    std::vector<std::string_view> places;
    int binSteps = 0;
    while (item != nullptr) {
        places.push_back(item->FingerPrint);
        const TInfo2Item* parent = item->ParentItem();
        const TInfo2Items* collection = item->Collection();
        // The counter stands last in the condition, so it counts only jumps out of the bin, not
        // ordinary steps to a parent. After 64 jumps the parent stays null and the walk ends with
        // the places found so far.
        if (parent == nullptr && collection != nullptr && collection->IsTrash() &&
            !item->SourceID.empty() && binSteps++ < kMaxBinSteps) {
            const TPassFile* db = item->Database();
            parent = db != nullptr ? db->FindItem(item->SourceID) : nullptr;
            if (parent == nullptr) {
                places.push_back(item->SourceID);
            }
        }
        item = parent;
    }
    return places;
}

}  // namespace

DatabaseRights::DatabaseRights(const TCrvAdObject* principal, const TCRVFileObject& database,
                               const TCRVGroupObjects& groups,
                               const TCRVPolicyObject& defaultPolicy, TDateTime now) {
    Init(principal, database, groups, defaultPolicy, now);
}

DatabaseRights::DatabaseRights(TCRVServerSettingsStorage& settings, const TCrvAdObject* principal,
                               const TCRVFileObject& database, TDateTime now) {
    // Asking the storage for its default policy would add one to an empty
    // collection, a change that a reader under the shared lock must not make.
    TCRVPolicyObjects& policies = settings.Policies();
    if (policies.Count() > 0) {
        const std::shared_ptr<TCRVPolicyObject> policy = policies.Item(0);
        Init(principal, database, settings.Groups(), *policy, now);
    } else {
        // A local policy is enough: Init only calls ModifyAttr on it and keeps no pointer to it.
        const TCRVPolicyObject fresh;
        Init(principal, database, settings.Groups(), fresh, now);
    }
}

void DatabaseRights::Init(const TCrvAdObject* principal, const TCRVFileObject& database,
                          const TCRVGroupObjects& groups, const TCRVPolicyObject& defaultPolicy,
                          TDateTime now) {
    // Returning here leaves allow and deny at 0 and the counted list empty. The policy is not
    // applied either, so bits it would set are not granted.
    if (principal == nullptr || principal->Disabled()) {
        return;
    }
    const auto memberOf = groups.GetMemberOfAll(principal->MemberOfGroups());
    const auto isOwn = [&](const TCRVAccessRights& p) {
        return SameText(p.UserID, principal->ID());
    };
    const auto isGroups = [&](const TCRVAccessRights& p) {
        for (const auto& group : memberOf) {
            if (SameText(p.UserID, group->ID())) {
                return true;
            }
        }
        return false;
    };

    // The permissions that count, the principal's own before its groups'.
    // Each permission is taken once even if it matched twice.
    for (const TCRVAccessRights& p : database.AccessUsers()) {
        if (p.IsActive(now) && isOwn(p)) {
            counted_.push_back(&p);
        }
    }
    for (const TCRVAccessRights& p : database.AccessUsers()) {
        if (p.IsActive(now) && !isOwn(p) && isGroups(p)) {
            counted_.push_back(&p);
        }
    }

    std::uint32_t allow = 0;
    for (const TCRVAccessRights* p : counted_) {
        allow |= p->Attr;
        deny_ |= p->AttrDeny;
        // One counted permission with an item line turns this false for good, and Below and
        // OnEntry then look at the lines.
        noItemLines_ = noItemLines_ && p->ItemAllowRights.empty() && p->ItemDenyRights.empty();
        // A seal never holds the one who set it.
        if (IsSealActive(p->SealStatus) && !SameText(p->Issuer, principal->ID())) {
            seals_.push_back(p);
        }
    }
    // The policy works on the combined allow only. The deny bits stay apart, so they are also
    // taken from what the policy adds.
    allow_ = defaultPolicy.ModifyAttr(allow);
}

DatabaseRights::Inherited DatabaseRights::Top() const {
    // One empty slot per counted permission, so that index i here always means counted_[i]. Empty
    // means that no line has named a folder yet, which differs from a line that gives 0.
    return Inherited{std::vector<std::optional<std::uint32_t>>(counted_.size()),
                     std::vector<std::optional<std::uint32_t>>(counted_.size())};
}

DatabaseRights::Inherited DatabaseRights::Below(const TInfo2Item* folder) const {
    // A null folder has no places, so the loop in Inheriting does not run and the result is Top.
    return Inheriting(PlacesOf(folder), 0);
}

DatabaseRights::Inherited DatabaseRights::Above(const TInfo2Item& item) const {
    // Skips the item's own fingerprint, the first place, because OnEntry looks up the item's own
    // lines itself.
    return Inheriting(PlacesOf(&item), 1);
}

DatabaseRights::Inherited DatabaseRights::Inheriting(const std::vector<std::string_view>& places,
                                                     std::size_t skipped) const {
    // Top down, so that a nearer allow line replaces a farther one.
    Inherited inherited = Top();
    // The decrement happens inside the test, so with three places and one skipped the loop visits
    // index 2, then 1, and stops before 0.
    for (std::size_t i = places.size(); i-- > skipped;) {
        inherited = Below(places[i], inherited);
    }
    return inherited;
}

DatabaseRights::Inherited DatabaseRights::Below(const TInfo2Item& folder,
                                                const Inherited& above) const {
    return Below(folder.FingerPrint, above);
}

DatabaseRights::Inherited DatabaseRights::Below(std::string_view folderFingerPrint,
                                                const Inherited& above) const {
    // Without item lines no seal can name the folder either, since seals are matched through allow
    // lines.
    if (noItemLines_) {
        return above;
    }
    Inherited inherited = above;
    // A seal found higher up is kept, so in a top-down walk the one nearest the top stays.
    if (inherited.seal == nullptr) {
        inherited.seal = SealNaming(folderFingerPrint);
    }
    for (std::size_t i = 0; i < counted_.size(); ++i) {
        if (const std::string* line =
                FindItemLine(counted_[i]->ItemAllowRights, folderFingerPrint)) {
            // Replaces the slot even when the line gives 0, so a nearer line of 0 takes away what
            // a farther one allowed.
            inherited.allow[i] = LineRights(*line);
        }
        // A deny line of its own never lifts what a folder above denies.
        if (const std::string* line =
                FindItemLine(counted_[i]->ItemDenyRights, folderFingerPrint)) {
            inherited.deny[i] = above.deny[i].value_or(0) | LineRights(*line);
        }
    }
    return inherited;
}

std::uint32_t DatabaseRights::OnEntry(std::string_view fingerPrint, const Inherited& above) const {
    std::uint32_t flags = allow_;
    // Done before the item lines are added, so an allow line that carries arOpenDatabase can still
    // bring it back.
    if ((flags & arRead) == 0) {
        flags &= ~std::uint32_t{arOpenDatabase};
    }
    std::uint32_t deny = deny_;
    if (!noItemLines_) {
        // Below's lines for this one name, without copying what is inherited:
        // a search asks this for every entry.
        for (std::size_t i = 0; i < counted_.size(); ++i) {
            const std::string* allowLine = FindItemLine(counted_[i]->ItemAllowRights, fingerPrint);
            // Nearest wins within one permission, while different permissions add up. If one
            // inherits 12 but has its own line of 2, and another inherits 4, they add 2 and 4, so
            // 6; an inherited deny of 2 then leaves 4 of these.
            flags |= allowLine != nullptr ? LineRights(*allowLine) : above.allow[i].value_or(0);
            deny |= above.deny[i].value_or(0);
            if (const std::string* line = FindItemLine(counted_[i]->ItemDenyRights, fingerPrint)) {
                deny |= LineRights(*line);
            }
        }
    }
    return flags & ~deny;
}

std::uint32_t DatabaseRights::OnEntry(const TInfo2Item& entry, const Inherited& above) const {
    return OnEntry(entry.FingerPrint, above);
}

std::uint32_t DatabaseRights::OnEntry(const TInfo2Item& entry) const {
    // Walks up from the entry on each call; a caller going through a whole folder can compute the
    // inherited value once and use the overload that takes it.
    return OnEntry(entry, Above(entry));
}

const TCRVAccessRights* DatabaseRights::SealNaming(std::string_view fingerPrint) const {
    for (const TCRVAccessRights* p : seals_) {
        if (FindItemLine(p->ItemAllowRights, fingerPrint) != nullptr) {
            return p;
        }
    }
    return nullptr;
}

const TCRVAccessRights* DatabaseRights::SealOn(const TInfo2Item& entry,
                                               const Inherited& above) const {
    // The value passed in must be what this entry inherits, as Above or Below gives it, or a
    // folder's seal is missed.
    return above.seal != nullptr ? above.seal : SealNaming(entry.FingerPrint);
}

const TCRVAccessRights* DatabaseRights::SealOn(const TInfo2Item& entry) const {
    if (seals_.empty()) {
        return nullptr;
    }
    // Goes from the entry outwards, so among several seals this gives the nearest, while the
    // overload above prefers the inherited one. Both agree on whether there is a seal at all.
    for (const std::string_view place : PlacesOf(&entry)) {
        if (const TCRVAccessRights* seal = SealNaming(place)) {
            return seal;
        }
    }
    return nullptr;
}

bool DatabaseRights::MoveKeepsSeals(const TInfo2Item& item, const TInfo2Item* folder) const {
    const auto names = [](const TCRVAccessRights& seal, const TInfo2Item* from) {
        const std::vector<std::string_view> places = PlacesOf(from);
        return std::any_of(places.begin(), places.end(), [&](std::string_view place) {
            return FindItemLine(seal.ItemAllowRights, place) != nullptr;
        });
    };
    // A line naming the item itself goes with it; one naming a folder above
    // it holds only while the new place is below that folder too.
    return std::all_of(seals_.begin(), seals_.end(), [&](const TCRVAccessRights* seal) {
        // Each seal passes if it does not reach the item now, if it names the item itself, or if
        // it also reaches the new folder. A null folder has no places, so a seal that comes only
        // from a folder above then fails the move. With no seals the answer is true.
        return !names(*seal, &item) ||
               FindItemLine(seal->ItemAllowRights, item.FingerPrint) != nullptr ||
               names(*seal, folder);
    });
}

ConsoleRights::ConsoleRights(ConsoleRightsScreen screen, const TCrvAdObject* principal,
                             const TCRVFileObject& database, const TCRVGroupObjects& groups,
                             const TCRVPolicyObject& defaultPolicy, TDateTime now)
    : screen_(screen), principal_(principal != nullptr) {
    if (principal == nullptr) {
        // Deny stays 0 on this path and rights_ stays empty, so OnDatabase returns just what the
        // policy makes of the chosen bits.
        allow_ = defaultPolicy.ModifyAttr(screen == ConsoleRightsScreen::PermissionsView
                                              ? std::numeric_limits<std::uint32_t>::max()
                                              : 0);
        return;
    }
    // Handled before DatabaseRights is built, because that gives a disabled principal 0 without
    // asking the policy.
    if (principal->Disabled()) {
        allow_ = defaultPolicy.ModifyAttr(0);
        return;
    }
    rights_.emplace(principal, database, groups, defaultPolicy, now);
    allow_ = rights_->Allow();
    deny_ = rights_->Deny();
}

DatabaseRights::Inherited ConsoleRights::Top() const {
    // The empty value has no slots, which is fine without rights_: Below then passes it on
    // unchanged and OnEntry does not read it.
    return rights_ ? rights_->Top() : DatabaseRights::Inherited{};
}

DatabaseRights::Inherited ConsoleRights::Below(std::string_view folderFingerPrint,
                                               const DatabaseRights::Inherited& above) const {
    return rights_ ? rights_->Below(folderFingerPrint, above) : above;
}

std::uint32_t ConsoleRights::OnEntry(std::string_view fingerPrint,
                                     const DatabaseRights::Inherited& above) const {
    // Needed because allow_ may hold the policy's bits even without a principal, and those must
    // not show on entries.
    if (!principal_) {
        return 0;
    }
    std::uint32_t rights = 0;
    if (rights_) {
        rights = rights_->OnEntry(fingerPrint, above);
    } else {
        // Reached only for a disabled principal: no lines or denies apply, so the policy's bits
        // stand, less arOpenDatabase when arRead is not among them.
        rights = allow_;
        if ((rights & arRead) == 0) {
            rights &= ~std::uint32_t{arOpenDatabase};
        }
    }
    // Tested on the final word, so an arOpenDatabase removed by a deny line also takes these three
    // bits with it.
    if (screen_ == ConsoleRightsScreen::PermissionsView && (rights & arOpenDatabase) == 0) {
        rights &= ~std::uint32_t{arShare | arSeal | arSecondPass};
    }
    return rights;
}

}  // namespace cv
