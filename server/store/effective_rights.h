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

#include "common/model/rights_engine.h"
#include "platform/datetime.h"

namespace cv {

class TCRVFileObject;
class TCRVGroupObjects;
class TCRVPolicyObject;
class TCRVServerSettingsStorage;
class TCRVUserObject;
class TInfo2Item;

// The rights word of the user on the database (entry null) or on the entry,
// with permissions taken as active at now (local time).
//
// - A missing (null) or disabled user has no rights: 0.
// - Otherwise the rule of DatabaseRights (common/model/rights_engine.h).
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

}  // namespace cv
