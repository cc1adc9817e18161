#pragma once
// The one computation of a user's rights word on a database, or on one entry
// of it, from the permissions stored with the database object, the user's
// direct and inherited groups, the default policy and the per-entry allow and
// deny lines. Request handlers and the REST API compare its bits with the
// right an operation needs.
//
// Nothing is cached: the rights are computed for every request, so a change
// of permissions, groups or policy counts from the next request on.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace cv {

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

}  // namespace cv
