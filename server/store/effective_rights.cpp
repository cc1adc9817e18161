/*
 * Computes a user's rights word by handing the user, the database, the groups and the policy to a
 * DatabaseRights and asking it about the whole database or, when an entry is given, about that
 * entry.
 */
#include "server/store/effective_rights.h"

#include "common/model/users.h"

namespace cv {

std::uint32_t GetEffectiveRights(const TCRVUserObject* user, const TCRVFileObject& database,
                                 const TInfo2Item* entry, const TCRVGroupObjects& groups,
                                 const TCRVPolicyObject& defaultPolicy, TDateTime now) {
    // The null test must stand first, as Disabled() is read through the pointer.
    if (user == nullptr || user->Disabled()) {
        return 0;
    }
    const DatabaseRights rights(user, database, groups, defaultPolicy, now);
    return entry == nullptr ? rights.OnDatabase() : rights.OnEntry(*entry);
}

std::uint32_t GetEffectiveRights(TCRVServerSettingsStorage& settings, const TCRVUserObject* user,
                                 const TCRVFileObject& database, const TInfo2Item* entry,
                                 TDateTime now) {
    if (user == nullptr || user->Disabled()) {
        return 0;
    }
    const DatabaseRights rights(settings, user, database, now);
    return entry == nullptr ? rights.OnDatabase() : rights.OnEntry(*entry);
}

}  // namespace cv
