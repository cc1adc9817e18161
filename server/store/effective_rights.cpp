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

DatabaseRights::DatabaseRights(const TCRVUserObject* user, const TCRVFileObject& database,
                               const TCRVGroupObjects& groups,
                               const TCRVPolicyObject& defaultPolicy, TDateTime now) {
    Init(user, database, groups, defaultPolicy, now);
}

DatabaseRights::DatabaseRights(TCRVServerSettingsStorage& settings, const TCRVUserObject* user,
                               const TCRVFileObject& database, TDateTime now) {
    // Asking the storage for its default policy would add one to an empty
    // collection, a change that a reader under the shared lock must not make.
    TCRVPolicyObjects& policies = settings.Policies();
    if (policies.Count() > 0) {
        const std::shared_ptr<TCRVPolicyObject> policy = policies.Item(0);
        Init(user, database, settings.Groups(), *policy, now);
    } else {
        const TCRVPolicyObject fresh;
        Init(user, database, settings.Groups(), fresh, now);
    }
}

void DatabaseRights::Init(const TCRVUserObject* user, const TCRVFileObject& database,
                          const TCRVGroupObjects& groups, const TCRVPolicyObject& defaultPolicy,
                          TDateTime now) {
    if (user == nullptr || user->Disabled()) {
        return;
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
        noItemLines_ = noItemLines_ && p->ItemAllowRights.empty() && p->ItemDenyRights.empty();
    }
    allow_ = defaultPolicy.ModifyAttr(allow);
}

DatabaseRights::Inherited DatabaseRights::Below(const TInfo2Item* folder) const {
    // Top down, so that a nearer line replaces a farther one.
    std::vector<const TInfo2Item*> chain;
    for (const TInfo2Item* item = folder; item != nullptr; item = item->ParentItem()) {
        chain.push_back(item);
    }
    Inherited inherited{std::vector<std::optional<std::uint32_t>>(counted_.size()),
                        std::vector<std::optional<std::uint32_t>>(counted_.size())};
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        inherited = Below(**it, inherited);
    }
    return inherited;
}

DatabaseRights::Inherited DatabaseRights::Below(const TInfo2Item& folder,
                                                const Inherited& above) const {
    if (noItemLines_) {
        return above;
    }
    Inherited inherited = above;
    for (std::size_t i = 0; i < counted_.size(); ++i) {
        if (const std::string* line = FindLine(counted_[i]->ItemAllowRights, folder.FingerPrint)) {
            inherited.allow[i] = LineRights(*line);
        }
        if (const std::string* line = FindLine(counted_[i]->ItemDenyRights, folder.FingerPrint)) {
            inherited.deny[i] = LineRights(*line);
        }
    }
    return inherited;
}

std::uint32_t DatabaseRights::OnEntry(const TInfo2Item& entry, const Inherited& above) const {
    std::uint32_t flags = allow_;
    if ((flags & arRead) == 0) {
        flags &= ~std::uint32_t{arOpenDatabase};
    }
    std::uint32_t deny = deny_;
    if (!noItemLines_) {
        const Inherited own = Below(entry, above);
        for (std::size_t i = 0; i < counted_.size(); ++i) {
            flags |= own.allow[i].value_or(0);
            deny |= own.deny[i].value_or(0);
        }
    }
    return flags & ~deny;
}

std::uint32_t DatabaseRights::OnEntry(const TInfo2Item& entry) const {
    return OnEntry(entry, Below(entry.ParentItem()));
}

std::uint32_t GetEffectiveRights(const TCRVUserObject* user, const TCRVFileObject& database,
                                 const TInfo2Item* entry, const TCRVGroupObjects& groups,
                                 const TCRVPolicyObject& defaultPolicy, TDateTime now) {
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
