#pragma once
// The one computation of a user's rights word on a database, or on one entry
// of it, from the permissions stored with the database object, the user's
// direct and inherited groups, the default policy and the per-entry allow and
// deny lines. Request handlers and the REST API compare its bits with the
// right an operation needs.
//
// Nothing is cached between requests: the rights are computed for every
// request, so a change of permissions, groups or policy counts from the next
// request on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace cv {

class TCRVAccessRights;
class TCRVFileObject;
class TCRVGroupObjects;
class TCRVPolicyObject;
class TCRVServerSettingsStorage;
class TCRVUserObject;
class TInfo2Item;

// The rights word of a "fingerprint=rights" line: the value in decimal; 0
// when there is none or it is no number. Words above 0x7FFFFFFF are read
// from their signed or unsigned form alike.
std::uint32_t LineRights(std::string_view line) noexcept;

// The value of the first "fingerprint=rights" line whose name equals the
// fingerprint (ASCII letters in any case), as LineRights reads it; 0 when
// no line has it.
std::uint32_t ItemRightsOf(const std::vector<std::string>& lines,
                           std::string_view fingerPrint) noexcept;

// The rights word of the user on the database (entry null) or on the entry,
// with permissions taken as active at now (local time).
//
// - A missing (null) or disabled user has no rights: 0.
// - Database level: the OR of Attr over the active permissions of the user
//   (identifier in any letter case) and of every group reached from its
//   MemberOfGroups (disabled groups neither counted nor followed), with the
//   default policy applied; then every AttrDeny of the same permissions
//   removed.
// - Entry level: the database-level allow (without arOpenDatabase when it
//   lacks arRead), plus from each of those permissions the value of the
//   nearest line naming the entry or a folder above it, in ItemAllowRights;
//   minus the database-level denies and the same nearest lines of
//   ItemDenyRights. The policy does not apply to entry lines.
//
// groups must be the collection the user's MemberOfGroups refers to. The
// caller holds the settings storage's shared lock and, for an entry, the
// database object's lock. Changes nothing; a policy value that does not
// convert raises EConvertError.
std::uint32_t GetEffectiveRights(const TCRVUserObject* user, const TCRVFileObject& database,
                                 const TInfo2Item* entry, const TCRVGroupObjects& groups,
                                 const TCRVPolicyObject& defaultPolicy, TDateTime now);

// The same with the groups and the default policy (the first policy, or the
// values of a new policy when there is none) of the settings storage.
std::uint32_t GetEffectiveRights(TCRVServerSettingsStorage& settings, const TCRVUserObject* user,
                                 const TCRVFileObject& database, const TInfo2Item* entry,
                                 TDateTime now);

// What the rights word on an entry lets the user have of it: seeing it (its
// name and place in the tree) takes arOpenDatabase (0x2000), reading its
// protected values arRead (0x1) as well. Nothing sent to a user holds more.
constexpr bool MaySeeEntry(std::uint32_t rights) noexcept {
    return (rights & 0x2000) != 0;
}
constexpr bool MayReadEntry(std::uint32_t rights) noexcept {
    return (rights & 0x2001) == 0x2001;
}

// The same computation split for many entries of one database, as a search
// or a folder listing asks: the database level once, the nearest item lines
// of a folder once for everything below it. Answers exactly what
// GetEffectiveRights answers; holds pointers into the database object, so it
// lives under the same locks and no longer than the request.
class DatabaseRights {
  public:
    // Per counted permission, the value of the nearest allow and deny line
    // naming the folder or one above it (none when no line names them).
    struct Inherited {
        std::vector<std::optional<std::uint32_t>> allow;
        std::vector<std::optional<std::uint32_t>> deny;
    };

    DatabaseRights(const TCRVUserObject* user, const TCRVFileObject& database,
                   const TCRVGroupObjects& groups, const TCRVPolicyObject& defaultPolicy,
                   TDateTime now);
    DatabaseRights(TCRVServerSettingsStorage& settings, const TCRVUserObject* user,
                   const TCRVFileObject& database, TDateTime now);

    std::uint32_t OnDatabase() const noexcept { return allow_ & ~deny_; }

    // What the entries directly in the folder inherit; folder null for the
    // top level of the database.
    Inherited Below(const TInfo2Item* folder) const;
    // The same from what the folder itself inherits.
    Inherited Below(const TInfo2Item& folder, const Inherited& above) const;

    // The rights word on an entry that inherits above.
    std::uint32_t OnEntry(const TInfo2Item& entry, const Inherited& above) const;
    std::uint32_t OnEntry(const TInfo2Item& entry) const;

  private:
    void Init(const TCRVUserObject* user, const TCRVFileObject& database,
              const TCRVGroupObjects& groups, const TCRVPolicyObject& defaultPolicy, TDateTime now);

    std::vector<const TCRVAccessRights*> counted_;
    std::uint32_t allow_ = 0;
    std::uint32_t deny_ = 0;
    // No permission names an item: every entry has the same rights.
    bool noItemLines_ = true;
};

}  // namespace cv
