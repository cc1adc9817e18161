#include "server/store/effective_rights.h"

#include <limits>
#include <memory>
#include <string>

#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/policies.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/entry.h"
#include "platform/numformat.h"
#include "platform/text.h"

namespace cv {

namespace {

// The first line named so (ASCII letters in any case), or null.
const std::string* FindLine(const std::vector<std::string>& lines, std::string_view name) noexcept {
    for (const std::string& line : lines) {
        const std::string_view text = line;
        if (SameText(text.substr(0, text.find('=')), name)) {
            return &line;
        }
    }
    return nullptr;
}

// The value of the nearest of the entry and the folders above it that the
// lines name.
std::uint32_t NearestItemRights(const std::vector<std::string>& lines, const TInfo2Item& entry) {
    if (lines.empty()) {
        return 0;
    }
    for (const TInfo2Item* item = &entry; item != nullptr; item = item->ParentItem()) {
        if (const std::string* line = FindLine(lines, item->FingerPrint); line != nullptr) {
            return LineRights(*line);
        }
    }
    return 0;
}

}  // namespace

std::uint32_t LineRights(std::string_view line) noexcept {
    const std::size_t eq = line.find('=');
    std::int64_t value = 0;
    if (eq == std::string_view::npos || !TryStrToInt64(line.substr(eq + 1), value) ||
        value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::uint32_t>::max()) {
        return 0;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t ItemRightsOf(const std::vector<std::string>& lines,
                           std::string_view fingerPrint) noexcept {
    const std::string* line = FindLine(lines, fingerPrint);
    return line != nullptr ? LineRights(*line) : 0;
}

std::uint32_t GetEffectiveRights(const TCRVUserObject* user, const TCRVFileObject& database,
                                 const TInfo2Item* entry, const TCRVGroupObjects& groups,
                                 const TCRVPolicyObject& defaultPolicy, TDateTime now) {
    if (user == nullptr || user->Disabled()) {
        return 0;
    }
    const auto memberOf = groups.GetMemberOfAll(user->MemberOfGroups());
    const auto isOwn = [&](const TCRVAccessRights& p) { return SameText(p.UserID, user->ID()); };
    const auto isGroups = [&](const TCRVAccessRights& p) {
        for (const auto& group : memberOf) {
            if (SameText(p.UserID, group->ID())) {
                return true;
            }
        }
        return false;
    };

    // The permissions that count, the user's own before its groups'. Each
    // permission is taken once even if it matched twice.
    std::vector<const TCRVAccessRights*> counted;
    for (const TCRVAccessRights& p : database.AccessUsers()) {
        if (p.IsActive(now) && isOwn(p)) {
            counted.push_back(&p);
        }
    }
    for (const TCRVAccessRights& p : database.AccessUsers()) {
        if (p.IsActive(now) && !isOwn(p) && isGroups(p)) {
            counted.push_back(&p);
        }
    }

    std::uint32_t allow = 0;
    std::uint32_t deny = 0;
    for (const TCRVAccessRights* p : counted) {
        allow |= p->Attr;
        deny |= p->AttrDeny;
    }
    allow = defaultPolicy.ModifyAttr(allow);
    if (entry == nullptr) {
        return allow & ~deny;
    }

    std::uint32_t flags = allow;
    if ((flags & arRead) == 0) {
        flags &= ~std::uint32_t{arOpenDatabase};
    }
    for (const TCRVAccessRights* p : counted) {
        flags |= NearestItemRights(p->ItemAllowRights, *entry);
        deny |= NearestItemRights(p->ItemDenyRights, *entry);
    }
    return flags & ~deny;
}

std::uint32_t GetEffectiveRights(TCRVServerSettingsStorage& settings, const TCRVUserObject* user,
                                 const TCRVFileObject& database, const TInfo2Item* entry,
                                 TDateTime now) {
    // Asking the storage for its default policy would add one to an empty
    // collection, a change that a reader under the shared lock must not make.
    TCRVPolicyObjects& policies = settings.Policies();
    if (policies.Count() > 0) {
        const std::shared_ptr<TCRVPolicyObject> policy = policies.Item(0);
        return GetEffectiveRights(user, database, entry, settings.Groups(), *policy, now);
    }
    const TCRVPolicyObject fresh;
    return GetEffectiveRights(user, database, entry, settings.Groups(), fresh, now);
}

}  // namespace cv
