#include "console/models/reports/report_rights.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/policies.h"
#include "common/model/rights_engine.h"
#include "common/model/users.h"
#include "console/client/console_session.h"
#include "platform/text.h"

namespace cv {
namespace {

constexpr std::uint32_t kOpenDatabase = 0x2000;

// 0 to count - 1.
std::vector<std::size_t> AllPositions(std::size_t count) {
    std::vector<std::size_t> positions;
    positions.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        positions.push_back(i);
    }
    return positions;
}

std::vector<std::size_t> SortedUnique(std::vector<std::size_t> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

}  // namespace

// Which principals a permission can reach and which databases name an id.
// The engine counts a permission only for its own principal and the groups
// the principal reaches, and the default policy never adds arOpenDatabase
// (checked once below), so a principal that no permission of a database can
// reach cannot open it and need not be asked about.
struct ReportRights::Index {
    TCRVPolicyObject newPolicy;
    const TCRVPolicyObject* policy = &newPolicy;
    // The groups, then the users, in the model's order.
    std::vector<const TCrvAdObject*> principals;
    std::unordered_map<const TCrvAdObject*, std::size_t> position;
    // Per principal: its own id and those of the groups it reaches, upper case.
    std::vector<std::vector<std::string>> reach;
    // Per upper-case id: the principals whose reach holds it.
    std::unordered_map<std::string, std::vector<std::size_t>> reachedBy;
    // Per upper-case id: the databases (model positions) whose permissions name it.
    std::unordered_map<std::string, std::vector<std::size_t>> namedBy;
    // Even a principal without any permission may open a database: ask about all.
    bool askAll = false;

    explicit Index(const ConsoleSession& session, TDateTime now) {
        if (session.policies.Count() > 0) {
            policy = &session.policies[0];
        }
        for (const TCRVGroupObject& group : session.groups) {
            principals.push_back(&group);
        }
        for (const TCRVUserObject& user : session.users) {
            principals.push_back(&user);
        }
        reach.resize(principals.size());
        for (std::size_t p = 0; p < principals.size(); ++p) {
            position.emplace(principals[p], p);
            std::vector<std::string>& ids = reach[p];
            ids.push_back(UpperCaseAscii(principals[p]->ID()));
            for (const auto& group :
                 session.groups.GetMemberOfAll(principals[p]->MemberOfGroups())) {
                ids.push_back(UpperCaseAscii(group->ID()));
            }
            for (const std::string& id : ids) {
                reachedBy[id].push_back(p);
            }
        }
        for (std::size_t d = 0; d < session.databases.Count(); ++d) {
            const TCRVAccessUsers& permissions = session.databases[d].AccessUsers();
            for (std::size_t i = 0; i < permissions.Count(); ++i) {
                std::vector<std::size_t>& databases =
                    namedBy[UpperCaseAscii(permissions[i].UserID)];
                if (databases.empty() || databases.back() != d) {
                    databases.push_back(d);
                }
            }
        }
        if (session.databases.Count() > 0) {
            const DatabaseRights nobody(nullptr, session.databases[0], session.groups, *policy,
                                        now);
            askAll = (nobody.OnDatabase() & kOpenDatabase) != 0;
        }
    }
};

ReportRights::ReportRights(const ConsoleSession& session, TDateTime now)
    : session_(session), now_(now), index_(std::make_unique<Index>(session, now)) {}

ReportRights::~ReportRights() = default;

std::vector<ReportRights::Listed> ReportRights::MayOpen(const TCRVFileObject& database) const {
    std::vector<std::size_t> candidates;
    if (index_->askAll) {
        candidates = AllPositions(index_->principals.size());
    } else {
        const TCRVAccessUsers& permissions = database.AccessUsers();
        for (std::size_t i = 0; i < permissions.Count(); ++i) {
            const auto it = index_->reachedBy.find(UpperCaseAscii(permissions[i].UserID));
            if (it != index_->reachedBy.end()) {
                candidates.insert(candidates.end(), it->second.begin(), it->second.end());
            }
        }
        candidates = SortedUnique(std::move(candidates));
    }
    std::vector<Listed> listed;
    for (const std::size_t p : candidates) {
        const TCrvAdObject* principal = index_->principals[p];
        const std::uint32_t rights =
            DatabaseRights(principal, database, session_.groups, *index_->policy, now_)
                .OnDatabase();
        if ((rights & kOpenDatabase) != 0) {
            listed.push_back({principal, rights});
        }
    }
    return listed;
}

std::vector<ReportRights::Assigned> ReportRights::AssignedDatabases(
    const TCrvAdObject& principal) const {
    std::vector<std::size_t> candidates;
    const auto at = index_->position.find(&principal);
    if (index_->askAll || at == index_->position.end()) {
        candidates = AllPositions(session_.databases.Count());
    } else {
        for (const std::string& id : index_->reach[at->second]) {
            const auto it = index_->namedBy.find(id);
            if (it != index_->namedBy.end()) {
                candidates.insert(candidates.end(), it->second.begin(), it->second.end());
            }
        }
        candidates = SortedUnique(std::move(candidates));
    }
    std::vector<Assigned> assigned;
    for (const std::size_t d : candidates) {
        const TCRVFileObject& database = session_.databases[d];
        const std::uint32_t rights =
            DatabaseRights(&principal, database, session_.groups, *index_->policy, now_)
                .OnDatabase();
        if ((rights & kOpenDatabase) != 0) {
            assigned.push_back({&database, rights});
        }
    }
    return assigned;
}

}  // namespace cv
