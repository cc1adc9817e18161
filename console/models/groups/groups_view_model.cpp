/*
 * Prepares what the groups list shows from the session: its rows as a tree or as search results,
 * the status text, and which commands are enabled. RecomputeGroupMembers is the one function here
 * that changes the session; it derives every group's members from the memberships that users and
 * groups carry. The tree reads those memberships directly, so it does not depend on that call.
 * Both compare ids in folded form and work with positions in the collection, which must not change
 * meanwhile.
 */
#include "console/models/groups/groups_view_model.h"

#include <algorithm>
#include <unordered_map>

#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "platform/text.h"

namespace cv {
namespace {

// Makes a hash key under which ids differing only in letter case meet: "ab-1c" becomes "AB-1C".
// Only ASCII letters are folded, so the locale has no influence.
std::string FoldedId(std::string_view id) {
    std::string folded(id);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return folded;
}

// The groups nested in each group, by position in the collection, and
// whether a group belongs to any group the console knows.
struct Nesting {
    // children[p] holds the positions of the groups that name group p in their own member-of list.
    std::vector<std::vector<std::size_t>> children;
    std::vector<bool> nested;
};

Nesting NestingOf(const TCRVGroupObjects& groups) {
    std::unordered_map<std::string, std::size_t> byId;
    for (std::size_t i = 0; i < groups.Count(); ++i) {
        // When ids repeat, emplace keeps the first group, so nested groups hang under that one
        // alone.
        byId.emplace(FoldedId(groups[i].ID()), i);
    }
    Nesting nesting;
    nesting.children.resize(groups.Count());
    nesting.nested.resize(groups.Count(), false);
    for (std::size_t child = 0; child < groups.Count(); ++child) {
        for (const std::string& id : groups[child].MemberOfGroups()) {
            const auto it = byId.find(FoldedId(id));
            // A parent the session does not hold, or the group itself, does not count; otherwise
            // the group would be marked nested without having a place under another.
            if (it == byId.end() || it->second == child) {
                continue;
            }
            auto& list = nesting.children[it->second];
            // A parent named twice still gets the child once.
            if (std::find(list.begin(), list.end(), child) == list.end()) {
                list.push_back(child);
                nesting.nested[child] = true;
            }
        }
    }
    return nesting;
}

}  // namespace

void RecomputeGroupMembers(ConsoleSession& session) {
    TCRVGroupObjects& groups = session.groups;
    // One pass over the memberships through the groups' folded identifiers
    // (several groups when identifiers repeat), rather than asking every
    // object about every group: that product is millions of comparisons for
    // a large directory.
    std::unordered_map<std::string, std::vector<std::size_t>> byId;
    byId.reserve(groups.Count());
    for (std::size_t i = 0; i < groups.Count(); ++i) {
        // All lists are emptied before the first member is added below, so running this again does
        // not pile up old members.
        groups[i].ClearMembers();
        byId[FoldedId(groups[i].ID())].push_back(i);
    }
    const auto addTo = [&](const TCrvAdObject& object, bool isGroup) {
        const std::string self = isGroup ? FoldedId(object.ID()) : std::string();
        for (const std::string& id : object.MemberOfGroups()) {
            const std::string folded = FoldedId(id);
            const auto found = byId.find(folded);
            // A group is never its own member.
            if (found == byId.end() || (isGroup && folded == self)) {
                continue;
            }
            // Groups sharing an id all receive the member.
            for (const std::size_t index : found->second) {
                groups[index].AddMember(object.ID());
            }
        }
    };
    for (const TCRVUserObject& user : session.users) {
        addTo(user, false);
    }
    for (const TCRVGroupObject& group : groups) {
        addTo(group, true);
    }
}

// The order must match the cells GroupRow fills.
std::vector<ListColumn> GroupColumns() {
    return {{ConsoleText("colName"), 200},
            {ConsoleText("colType"), 140},
            {ConsoleText("colDomain"), 160},
            {ConsoleText("colDescription"), 280}};
}

ListRow GroupRow(const TCRVGroupObject& group) {
    ListRow row;
    row.id = group.ID();
    row.cells = {group.Name(), AuthTypeToStr(group.AuthMode()), group.GetDomain(),
                 group.Description()};
    row.tone = group.Disabled() ? RowTone::Grey : RowTone::Normal;
    return row;
}

std::vector<GroupTreeRow> GroupTree(const ConsoleSession& session, std::string_view searchTerm) {
    const TCRVGroupObjects& groups = session.groups;
    std::vector<GroupTreeRow> rows;
    // Search results are flat, with no parent set, and are not cut at kMaxTreeRows.
    if (!searchTerm.empty()) {
        for (const TCRVGroupObject& group : groups) {
            if (AnsiContainsText(group.Name(), searchTerm) ||
                AnsiContainsText(group.Description(), searchTerm)) {
                rows.push_back({GroupRow(group)});
            }
        }
        return rows;
    }
    const Nesting nesting = NestingOf(groups);
    // reached marks groups that have a row somewhere; onPath marks those on the branch now open. A
    // group with two parents is reached twice and shown under both, but only one met again on its
    // own branch is a cycle.
    std::vector<bool> reached(groups.Count(), false);
    std::vector<bool> onPath(groups.Count(), false);
    // row is the position of the group's own row, which its children name as parent; next is the
    // child to open next.
    struct Frame {
        std::size_t group;
        int row;
        std::size_t next = 0;
    };
    // Depth first without recursion: a long chain of nested groups must not
    // exhaust the stack.
    const auto walk = [&](std::size_t top) {
        std::vector<Frame> path;
        const auto open = [&](std::size_t group, int parent, int depth) {
            const bool cycle = onPath[group];
            rows.push_back({GroupRow(groups[group]), parent, depth, cycle});
            reached[group] = true;
            // A repeated group gets its row but is not entered again, which ends the loop: A and B
            // nested in each other give A, B, A, the last marked as a cycle.
            if (!cycle) {
                onPath[group] = true;
                path.push_back({group, static_cast<int>(rows.size() - 1)});
            }
        };
        open(top, -1, 0);
        // Each step adds at most one row, so the check before it keeps the tree within the limit.
        while (!path.empty() && rows.size() < kMaxTreeRows) {
            Frame& frame = path.back();
            const auto& children = nesting.children[frame.group];
            if (frame.next == children.size()) {
                onPath[frame.group] = false;
                path.pop_back();
                continue;
            }
            const std::size_t child = children[frame.next++];
            // Opening a child can move the frames of path in memory, so frame must not be used
            // after this call. The depth is the number of open groups: 0 for the top, 1 for its
            // children.
            open(child, frame.row, static_cast<int>(path.size()));
        }
        // Frames remain only when the row limit stopped the walk; their marks are taken back so
        // that none outlives it.
        for (const Frame& frame : path) {
            onPath[frame.group] = false;
        }
    };
    for (std::size_t i = 0; i < groups.Count() && rows.size() < kMaxTreeRows; ++i) {
        if (!nesting.nested[i]) {
            walk(i);
        }
    }
    // Groups in a closed ring all have a parent, so the loop above never starts at them. The first
    // one not yet reached becomes a top row here.
    for (std::size_t i = 0; i < groups.Count() && rows.size() < kMaxTreeRows; ++i) {
        if (!reached[i]) {
            walk(i);
        }
    }
    return rows;
}

std::string GroupsStatusText(std::size_t shown, std::size_t total, bool filtered) {
    return ListStatusText("groupsFiltered", "groupsAll", "groupsNone", shown, total, filtered);
}

GroupViewActions GroupActionsEnabled(const ConsoleSession& s, std::size_t selected) {
    GroupViewActions enabled;
    if (!s.loggedIn) {
        return enabled;
    }
    const bool mirror = s.serverInfo.mirrorRole == 2;
    const bool administer = s.isAdmin || s.isUserAdmin;
    enabled.add = administer && !mirror;
    // Stays enabled on a mirror, where the properties can still be opened but are read-only.
    enabled.edit = (administer || s.isGroupAdmin) && selected > 0;
    enabled.remove = administer && selected > 0 && !mirror;
    // Copies the line above, so the order of the two matters.
    enabled.synchronize = enabled.remove;
    enabled.duplicate = s.isAdmin && selected == 1 && !mirror;
    // Those who receive the database list: server and database
    // administrators.
    enabled.assignDatabase = (s.isAdmin || s.isDBAdmin) && selected > 0 && !mirror;
    return enabled;
}

}  // namespace cv
